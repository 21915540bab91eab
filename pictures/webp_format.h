// WebP, through libwebp: read as RGB or RGBA (an animation is refused);
// written lossless for drawn pictures and lossy at settings.Quality for
// photographs, alpha kept.
#ifndef QV_PICTURES_WEBP_FORMAT_H
#define QV_PICTURES_WEBP_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

// Whether a file's first bytes are a RIFF container of WebP.
bool LooksLikeWebp(const uint8_t* head, size_t size);
PictureResult ReadWebp(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
PictureResult WriteWebp(const std::string& path, const Picture& picture, const WriteSettings& settings,
                        std::string* error);

#endif
