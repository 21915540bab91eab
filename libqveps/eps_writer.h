// The host's EPS writer: decoded pixels (and, optionally, the JPEG file they
// came from) as an Encapsulated PostScript file with the document comments
// page-layout programs read, at PostScript level 1, 2 or 3, with a TIFF or
// EPSI preview if asked. (The filter's own fltSave stays what it is: 8-bit
// grey hex samples, no document comments.)
//
// What it writes, by level:
//   1  hex samples read by `image` (bilevel, grey) or `N colorimage` (RGB,
//      CMYK), laid out so that the filter's own prolog scan describes the
//      file and decodes it itself (format 16);
//   2  an image dictionary whose data is RunLength-compressed, then ASCII85;
//   3  the same with Flate (and PNG predictors where they make the file
//      smaller), then ASCII85.
// A JPEG given beside the pixels is embedded as it is (DCTDecode after
// ASCII85) where the level's DCTDecode reads it: baseline and extended
// sequential Huffman JPEGs at levels 2 and 3 (%%LanguageLevel 2),
// progressive ones at level 3 (%%LanguageLevel 3). Anything else (level 1, a
// progressive JPEG at level 2, arithmetic, lossless, hierarchical or 12-bit
// coding) and the previews use the pixels.
//
// The picture covers the %%HiResBoundingBox exactly (the pixels over the
// density, in points), so rendering the file at the picture's density gives
// its pixels back; %%BoundingBox is that box rounded outward.
//
// Every entry point below is noexcept: errors, allocation failures among
// them, are a false result and words in *error. Level 3 compresses a large
// picture on up to eight threads of its own, which end before it returns;
// the file is the same whatever their number. Calls may run side by side.
#ifndef QVEPS_EPS_WRITER_H
#define QVEPS_EPS_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qveps {

enum class SampleModel {
  Bilevel,  // 1 bit a pixel, the first pixel in the high bit; 1 is white, 0 black (PBM's inverse)
  Grey,     // 1 byte a pixel, 0 black
  Rgb,      // 3 bytes a pixel, red first
  Cmyk,     // 4 bytes a pixel, cyan first; 0 is no ink
};

struct WritePicture {
  int32_t Width = 0, Height = 0;
  SampleModel Model = SampleModel::Grey;
  const uint8_t* Pixels = nullptr;    // rows top first
  size_t Stride = 0;                  // bytes from one row's start to the next's
  double XDensity = 0, YDensity = 0;  // pixels per inch; 0 is 96
  // The picture as a JPEG file (optional): embedded as it is at levels 2
  // and 3 where DCTDecode reads it there (above). Its size and components
  // must be the picture's.
  const uint8_t* Jpeg = nullptr;
  size_t JpegSize = 0;
};

// A preview is the picture at the box's size at 72 pixels per inch, or at
// a screen's 1000 pixels on its longest side where that is smaller (its
// shape kept), an average of the pixels under each of its own: grey or RGB
// for TIFF, one bit for a bilevel picture; an EPSI preview is one bit
// (grey dithered) unless 8 are asked.
enum class EpsPreview {
  None,
  Tiff,  // a binary EPS file: the PostScript section, then a TIFF preview
  Epsi,  // an interchange preview in the comments
};

struct WriteSettings {
  int Level = 3;  // 1, 2 or 3
  EpsPreview Preview = EpsPreview::None;
  int PreviewDepth = 1;      // an EPSI preview's bits a pixel: 1 (dithered grey) or 8 (grey)
  std::string Title;         // %%Title; made one safe line
  std::string Version;       // %%Creator: qveps VERSION
  std::string CreationDate;  // as given; when empty, SOURCE_DATE_EPOCH or the current time (UTC)
};

// What a build may lack (the 32-bit and the Windows builds may have no
// zlib, libtiff or pixman to link).
enum class WriterFeature {
  Flate,        // level 3 from pixels
  TiffPreview,  // EpsPreview::Tiff
  EpsiPreview,  // EpsPreview::Epsi (its scaling)
};

// Whether this build has the feature; when not, *why says so (why may be null).
bool EpsWriterHas(WriterFeature feature, std::string* why) noexcept;

// Writes the picture as EPS to out, which the caller opened for writing in
// binary mode and closes. The TIFF preview's header is put in place at the
// end by seeking back where out can seek; elsewhere the PostScript section
// is held in memory first. On failure out holds a partial file, which the
// caller discards.
bool WriteEps(const WritePicture& picture, const WriteSettings& settings, std::FILE* out, std::string* error) noexcept;

}  // namespace qveps

#endif
