// The portable anymaps: PBM, PGM and PPM read (plain and raw, up to 16-bit
// samples), PGM and PPM written (raw, 8-bit).
#ifndef QVEPS_CLI_PNM_H
#define QVEPS_CLI_PNM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

// Whether a file's first bytes are those of an anymap: P1 to P6.
bool LooksLikeAnymap(const uint8_t* head, size_t size);
// Any of PBM, PGM, PPM into a grey (PBM, PGM) or colour (PPM) picture of
// 8-bit samples.
PictureResult ReadPnm(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error);
// A PGM (channels 1) or PPM (channels 3) of the rows.
PictureResult WritePnm(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                       std::string* error);

#endif
