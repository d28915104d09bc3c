#pragma once
// Snapshot encoders: PNG and JPEG 2000 in the JP2 file format, in memory
// and to a file (written as every snapshot file is, WJSnapshotFile.h).
// Pixels are 8-bit R, G, B in that byte order, `stride` bytes per row, rows
// top to bottom.
#include <cstdint>
#include <vector>

bool wj_png_encode_memory(const uint8_t* rgb, int width, int height, int stride, std::vector<uint8_t>& out);
bool wj_jp2_encode_memory(const uint8_t* rgb, int width, int height, int stride, std::vector<uint8_t>& out);
bool wj_png_write_file(const char* path, const uint8_t* rgb, int width, int height, int stride);
bool wj_jp2_write_file(const char* path, const uint8_t* rgb, int width, int height, int stride);
