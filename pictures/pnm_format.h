// The portable anymaps and arbitrary maps: PBM, PGM, PPM and PAM read
// (plain and raw, up to 16-bit samples); PGM, PPM and PAM written (raw,
// 8-bit).
#ifndef QV_PICTURES_PNM_FORMAT_H
#define QV_PICTURES_PNM_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

// Whether a file's first bytes are those of an anymap: P1 to P6.
bool LooksLikeAnymap(const uint8_t* head, size_t size);
// Whether they are those of a PAM: P7 and a line end.
bool LooksLikePam(const uint8_t* head, size_t size);
// Any of PBM (bilevel), PGM (grey), PPM (RGB), PAM (by its tuple type:
// BLACKANDWHITE, GRAYSCALE, RGB, CMYK and their _ALPHA forms, or by its
// depth where it names none) into a picture of 8-bit samples.
PictureResult ReadPnm(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
// A PGM (grey rows) or PPM (RGB rows).
PictureResult WritePnm(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                       std::string* error);
// A PAM of any rows, its tuple type naming the model and the alpha.
PictureResult WritePam(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                       std::string* error);

#endif
