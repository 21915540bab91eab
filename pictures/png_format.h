// PNG, through libpng: read as it is stored (any colour type and depth,
// palettes expanded, 16-bit samples rounded to 8, alpha kept, pHYs as the
// resolution), written with a compression policy chosen by the picture's
// content. Builds without a libpng they can link keep the names and say so.
#ifndef QV_PICTURES_PNG_FORMAT_H
#define QV_PICTURES_PNG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

bool PngSupported();
// Whether a file's first bytes are the PNG signature.
bool LooksLikePng(const uint8_t* head, size_t size);
// Any PNG: a 1-bit grey one without transparency is bilevel, other grey ones
// grey, palettes and colour types RGB; transparency (an alpha channel or a
// tRNS chunk) becomes the alpha channel.
PictureResult ReadPng(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
// An 8-bit grey or RGB PNG, with its alpha, at settings.PngLevel; pHYs where
// the resolution is known.
PictureResult WritePng(const std::string& path, const Picture& picture, const WriteSettings& settings,
                       std::string* error);

#endif
