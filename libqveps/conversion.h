// One conversion, from the request to the file written: what every surface
// (the C call, the qveps program, Python, Dask) runs, so that each option
// means the same through all of them.
#ifndef QVEPS_LIB_CONVERSION_H
#define QVEPS_LIB_CONVERSION_H

#include <cstdint>
#include <string>

#include "context.h"
#include "picture.h"
#include "picture_formats.h"
#include "request.h"

namespace qveps {

struct Conversion {
  qveps_ctx* Ctx;
  const qveps_request* Request;
  PictureKind From = PICTURE_UNKNOWN;  // a picture read here; unknown: EPS, or what the filter names
  bool Held = false;                   // pixels the caller holds in memory
  PictureKind Kind = PICTURE_UNKNOWN;  // the kind written
  std::string Title;                   // %%Title of EPS written
  int32_t Width = 0, Height = 0;       // of the picture written
};

// The open file converted into the file at path, which is the conversion's
// own to write (set aside, or the caller's). The library's status.
int ConvertEps(Conversion* c, const std::string& path);
int ConvertToPdf(Conversion* c, const std::string& path);
int ConvertPicture(Conversion* c, const std::string& path);
// A picture already in memory (read here, or given as pixels).
int ConvertHeld(Conversion* c, const std::string& path, Picture* picture);
// Pixels in one of the formats qveps_write_eps takes as a picture; false
// with the reason.
bool PictureOfPixels(const void* pixels, size_t stride, uint32_t width, uint32_t height, int format, uint64_t maxPixels,
                     Picture* picture, std::string* error);

// A picture as EPS at path: the filter's own grey writer where nothing more
// is asked of a grey picture, the library's writer otherwise.
int WriteEpsPicture(Conversion* c, const std::string& path, const Picture& picture);
// A picture as any other kind, by the pictures' writers.
int WriteHeld(Conversion* c, const std::string& path, const Picture& picture);

// Warnings of what is written: colour written as grey, alpha laid on the
// background.
void WarnGrey(Conversion* c, bool colour);
void WarnAlpha(Conversion* c, bool alpha);
void SayOfOutput(Conversion* c, int kind, const std::string& words);
// "a PNG" or "an EPS".
std::string AKind(PictureKind kind);
// The model --colorspace asks (0 for none).
int AskedModel(const Conversion* c);

}  // namespace qveps

#endif
