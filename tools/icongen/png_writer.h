// A PNG file of an RGBA picture. The image data is deflated with zlib at its
// best compression; stored (uncompressed) deflate blocks, which every PNG
// reader accepts too, remain for a caller that wants the bytes as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A zlib stream of raw bytes.
using zlib_stream_function = std::string (*)(const std::string& raw);
// The zlib stream of raw in stored blocks: no compression.
std::string zlib_stored(const std::string& raw);
// The zlib stream of raw deflated at level 9 (stored should zlib fail).
std::string zlib_deflated(const std::string& raw);

// The PNG bytes of a width x height picture of 0xAARRGGBB pixels, row after
// row.
std::string png_encode(int width, int height, const std::vector<uint32_t>& argb,
                       zlib_stream_function zlib = zlib_deflated);

// The CRC-32 of PNG chunks and the Adler-32 of zlib streams.
uint32_t png_crc32(const unsigned char* data, size_t size, uint32_t crc = 0);
uint32_t zlib_adler32(const unsigned char* data, size_t size);
