/*
 * Builds a PNG in memory: png_encode flattens the pixels into rows of bytes, passes them to the
 * chosen zlib function and wraps the result in chunks through put_chunk. The two zlib functions
 * are interchangeable because both return a complete stream, and zlib_deflated falls back on
 * zlib_stored when compress2 fails. Lengths, checksums and dimensions all go through put_u32,
 * which writes the most significant byte first as both formats require.
 */
#include "png_writer.h"

#include <array>
#include <zlib.h>

namespace {

void put_u32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so these two are joined first. The length
    // counts the data alone: 13 for IHDR, 0 for IEND.
    std::string body(type, 4);
    body += data;
    out += body;
    put_u32(out, png_crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

} // namespace

uint32_t png_crc32(const unsigned char* data, size_t size, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The inversions here and at the return cancel out between calls, so passing an earlier result
    // as crc continues that checksum over the next bytes.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t zlib_adler32(const unsigned char* data, size_t size) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < size; ++i) {
        // Reducing at every step keeps both sums below 65521, so each fits its 16-bit half of the
        // result.
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::string zlib_stored(const std::string& raw) {
    // Header (deflate, 32 KiB window, no dictionary, check bits), stored
    // blocks of at most 65,535 bytes, the Adler-32 of the raw data.
    std::string z = "\x78\x01";
    size_t at = 0;
    // The test comes last so that empty input still gets one final block of length 0. 70,000 bytes
    // give blocks of 65,535 and 4,465, and only the second is marked last.
    do {
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + n == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        // Block lengths go low byte first, unlike the Adler-32 below, and are followed by their
        // complement.
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    put_u32(z, zlib_adler32(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    return z;
}

std::string zlib_deflated(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return zlib_stored(raw);
    // compress2 has replaced the bound in size with the real length, so this cuts off the unused
    // tail.
    out.resize(size);
    return out;
}

std::string png_encode(int width, int height, const std::vector<uint32_t>& argb,
                       zlib_stream_function zlib) {
    // Each row: filter type 0 (none), then R G B A.
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 4 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            const uint32_t p = argb[static_cast<size_t>(y * width + x)];
            // Each cast keeps the low 8 bits, so 0xFF1020A0 becomes 10 20 A0 FF.
            raw += static_cast<char>(p >> 16);
            raw += static_cast<char>(p >> 8);
            raw += static_cast<char>(p);
            raw += static_cast<char>(p >> 24);
        }
    }
    const std::string z = zlib(raw);

    std::string header;
    put_u32(header, static_cast<uint32_t>(width));
    put_u32(header, static_cast<uint32_t>(height));
    header += '\x08';               // bits per channel
    header += '\x06';               // colour type: RGBA
    header += std::string(3, '\0'); // deflate, adaptive filtering, not interlaced
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", "");
    return png;
}
