// A PNG file of an RGBA picture, written without a compression library: the
// image data goes into stored (uncompressed) deflate blocks, which every PNG
// reader accepts. The icons are small, so the size does not matter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A zlib stream of raw bytes.
using zlib_stream_function = std::string (*)(const std::string& raw);
// The zlib stream of raw in stored blocks: no compression.
std::string zlib_stored(const std::string& raw);

// The PNG bytes of a width x height picture of 0xAARRGGBB pixels, row after
// row; a caller with a compression library passes its own zlib stream.
std::string png_encode(int width, int height, const std::vector<uint32_t>& argb,
                       zlib_stream_function zlib = zlib_stored);

// The CRC-32 of PNG chunks and the Adler-32 of zlib streams.
uint32_t png_crc32(const unsigned char* data, size_t size, uint32_t crc = 0);
uint32_t zlib_adler32(const unsigned char* data, size_t size);
