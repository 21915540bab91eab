// PNG, through libpng: read with its simplified reader, written with its
// full writer under a compression policy chosen by the picture's content.
// Builds without a libpng they can link keep the names and say so.
#ifndef QVEPS_CLI_PNG_H
#define QVEPS_CLI_PNG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

bool PngSupported();
// Whether a file's first bytes are the PNG signature.
bool LooksLikePng(const uint8_t* head, size_t size);
// Any PNG into a grey or colour picture of 8-bit samples, transparency laid
// on white.
PictureResult ReadPng(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
// An 8-bit grey or RGB PNG at settings.PngLevel.
PictureResult WritePng(const std::string& path, const Picture& picture, const WriteSettings& settings,
                       std::string* error);

#endif
