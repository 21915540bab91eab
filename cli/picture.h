// The picture the command-line host holds between reading one file and
// writing another, and what every picture format's reader and writer shares:
// the pixel guard, the grey and colour forms, rows in order, the output
// stream.
#ifndef QVEPS_CLI_PICTURE_H
#define QVEPS_CLI_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum PictureResult {
  PICTURE_OK,
  PICTURE_UNREADABLE,  // the file is damaged, truncated or of no kind this host reads
  PICTURE_TOO_LARGE,   // more pixels than the host's guard allows
  PICTURE_NO_MEMORY,
  PICTURE_NOT_WRITTEN,
};

// A picture as this host holds it: rows top first, packed, one grey byte or
// three bytes of red, green and blue a pixel.
struct Picture {
  int32_t Width = 0, Height = 0;
  int Channels = 1;
  std::vector<uint8_t> Pixels;
};

// Rows top first, width x channels bytes each, asked for in order; null
// when a row cannot be had.
using RowSource = std::function<const uint8_t*(int32_t y)>;

// A picture on its way to a file one row at a time, so that a writer that
// needs no more than a row never makes the whole picture be held.
struct PictureRows {
  int32_t Width = 0, Height = 0;
  int Channels = 1;
  RowSource Row;
};

// What the user asked of the writers.
struct WriteSettings {
  int PngLevel = -1;  // zlib's 0 to 9, or -1 for settings chosen by the picture's content
};

// Reads and writes go through buffers this large: the rows come and go in
// few system calls.
extern const size_t kStreamBuffer;

// Room for the geometry, after the guard: no pixels, or more than maxPixels,
// or more bytes than memory can index, are refused with the error in words.
PictureResult NewPicture(Picture* picture, int64_t width, int64_t height, int channels, uint64_t maxPixels,
                         std::string* error);
uint8_t* RowOf(Picture* picture, int32_t y);
// Whether any pixel's components differ.
bool PictureHasColour(const Picture& picture);
// The picture as one grey byte a pixel (the luma of colours).
void MakeGrey(Picture* picture);
// The picture as three bytes a pixel (grey repeated).
void MakeColour(Picture* picture);
// The picture's rows, for a writer that takes them one at a time.
PictureRows RowsOf(const Picture& picture);

// A file written through a 1 MiB buffer of its own: the C library, given
// none, keeps a small one and writes a few KiB a call.
struct OutputStream {
  std::FILE* File = nullptr;
  std::vector<char> Buffer;
  bool Open(const std::string& path);
  // False when a flush or the close failed: the disk may be full.
  bool Close();
};

#endif
