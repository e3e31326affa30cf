// The format decoders behind openDecompressor, one file each.
#pragma once

#include "decompress.h"

std::unique_ptr<Decompressor> makeGzipDecompressor(int fd, int64_t inputBytes, int64_t limit, std::string* why);
std::unique_ptr<Decompressor> makeXzDecompressor(int fd, int64_t inputBytes, int64_t limit, std::string* why);
std::unique_ptr<Decompressor> makeBzip2Decompressor(int fd, int64_t inputBytes, int64_t limit, std::string* why);
