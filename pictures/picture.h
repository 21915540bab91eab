// A picture as qveps holds it between reading one file and writing another,
// and what every picture format's reader and writer shares:
// the pixel guard, the conversions between colour models, rows in order, the
// output stream.
#ifndef QV_PICTURES_PICTURE_H
#define QV_PICTURES_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum PictureResult {
  PICTURE_OK,
  PICTURE_UNREADABLE,  // the file is damaged, truncated or of no kind these readers read
  PICTURE_TOO_LARGE,   // more pixels than the caller's guard allows
  PICTURE_NO_MEMORY,
  PICTURE_NOT_WRITTEN,
};

// What a pixel's colour bytes mean. Bilevel pixels are grey bytes that are
// 0 or 255: every writer and conversion handles them as grey, and only the
// writers that pack bits (TIFF, PAM) look at the model.
enum ColourModel {
  MODEL_BILEVEL,
  MODEL_GREY,
  MODEL_RGB,
  MODEL_CMYK,  // ink amounts, 0 no ink, 255 full
};

// The colour bytes a pixel of the model has: 1, 1, 3 or 4.
int ColourChannels(ColourModel model);

// A picture in memory: rows top first, packed, Channels bytes a
// pixel: the model's colour bytes, then the alpha byte (0 transparent, 255
// opaque, not multiplied into the colours) where Alpha is set. Bilevel and
// CMYK pictures have no alpha: readers lay such alpha on white as they read.
struct Picture {
  int32_t Width = 0, Height = 0;
  ColourModel Model = MODEL_GREY;
  bool Alpha = false;
  int Channels = 1;  // ColourChannels(Model) + Alpha
  // Pixels per inch; 0 where the file gives none.
  double ResolutionX = 0, ResolutionY = 0;
  std::vector<uint8_t> Pixels;
  // A JPEG file's own bytes, while Pixels are still their decoding: every
  // conversion that changes a pixel lets them go.
  std::vector<uint8_t> Jpeg;
  // The orientation (TIFF's and EXIF's tag 274) the file stored the pixels
  // in, which the reader turned them upright from, as viewers show them: 2
  // to 8; 1 where they were stored upright.
  int TurnedFrom = 1;
  // What the reader read past in the file and left out of the picture, in
  // words, for the conversion to warn of.
  std::vector<std::string> Dropped;
};

// Rows top first, width x channels bytes each, asked for in order; null
// when a row cannot be had.
using RowSource = std::function<const uint8_t*(int32_t y)>;

// A picture on its way to a file one row at a time, so that a writer that
// needs no more than a row never makes the whole picture be held.
struct PictureRows {
  int32_t Width = 0, Height = 0;
  ColourModel Model = MODEL_GREY;
  bool Alpha = false;
  int Channels = 1;
  double ResolutionX = 0, ResolutionY = 0;
  RowSource Row;
};

// What the user asked of the writers.
struct WriteSettings {
  int PngLevel = -1;  // zlib's 0 to 9, or -1 for settings chosen by the picture's content
  int Quality = 90;   // JPEG's and lossy WebP's, 1 to 100
  // Threads compressing a PNG whose level is left to qveps; 0: one a
  // processor, at most sixteen. No option sets it: the suites check that the
  // file is the same whatever the count.
  unsigned PngThreads = 0;
};

// Reads and writes go through buffers this large: the rows come and go in
// few system calls.
extern const size_t kStreamBuffer;

// The pixel guard, for a reader to ask before anything sized by the file's
// geometry is allocated (by it or by a library): no pixels, or more than
// maxPixels, are refused with the error in words.
PictureResult CheckGeometry(int64_t width, int64_t height, uint64_t maxPixels, std::string* error);
// Room for the geometry, after the guard; more bytes than memory can index
// are refused too. The room is set aside, not yet filled: a row's memory is
// committed when RowOf first hands it out, so a file that claims rows it
// does not hold costs only the rows it holds.
PictureResult NewPicture(Picture* picture, int64_t width, int64_t height, ColourModel model, bool alpha,
                         uint64_t maxPixels, std::string* error);
// Row y, the rows above it made first where they are not yet: within the
// room NewPicture set aside, so no row already handed out moves. A reader
// hands every row of the picture out before it says the read went well.
uint8_t* RowOf(Picture* picture, int32_t y);
// Pictures stored turned: the orientations of TIFF's and EXIF's tag 274, 1
// upright, 2 to 4 rows kept as rows (mirrored left to right, turned half
// round, mirrored top to bottom), 5 to 8 rows become columns (turned a
// quarter clockwise, or anticlockwise, each with or without a mirroring).
// Whether the orientation is one of 2 to 8.
bool IsTurned(int orientation);
// Whether it makes the stored rows columns: the upright picture's width is
// the stored height.
bool SwapsSides(int orientation);
// Stored row y of a picture stored in the orientation, put where its pixels
// go in the upright picture, which is already of the upright size; the row
// holds picture->Channels bytes a pixel.
void PutStoredRow(Picture* upright, int orientation, int32_t y, const uint8_t* row);
// The picture, read as stored, turned upright (through a copy of its
// pixels), its resolution's axes with it, TurnedFrom set; false, the
// picture as it was, where memory fails.
bool TurnUpright(Picture* picture, int orientation);
// How the orientation turns a stored picture upright, in words: "turned 90
// degrees clockwise"; "" for 1 and numbers that are none.
std::string TurningWords(int orientation);

// Up to `size` of the file's first bytes, for a reader that guards the
// geometry a header claims before its library reads on; the file is put
// back at its start. The count read.
size_t PeekHead(std::FILE* file, uint8_t* head, size_t size);
// The whole file, from its start, for the libraries that decode from memory
// and to keep a file's own bytes; false when it cannot be read or held.
bool ReadWholeFile(std::FILE* file, std::vector<uint8_t>* bytes);

// Whether any pixel's colour is not a grey (alpha aside).
bool PictureHasColour(const Picture& picture);
// Whether every pixel is black or white (alpha aside).
bool PictureIsBilevel(const Picture& picture);

// The alpha composed over the colour (red, green, blue), and gone; a grey
// picture over a colour that is not grey becomes RGB.
void ComposeOnBackground(Picture* picture, uint8_t red, uint8_t green, uint8_t blue);
// The picture as grey (the luma of colours, the light of inks), alpha kept.
void MakeGrey(Picture* picture);
// The picture as RGB (grey repeated, CMYK's inks as light), alpha kept.
void MakeColour(Picture* picture);
// What the library's writer takes: grey or RGB, without alpha (laid on
// white).
void FlattenToGreyOrRgb(Picture* picture);
// Whether the picture looks drawn (text, lines, flat fills) rather than
// photographed: a pixel equals the one beside it most of the time.
bool LooksDrawn(const Picture& picture);

// The picture's rows, for a writer that takes them one at a time.
PictureRows RowsOf(const Picture& picture);

// A file written by encode through an OutputStream: "cannot create" or
// "cannot write" where the file fails, encode's own words (it sets *error,
// and returns false) where it fails.
PictureResult WriteThroughStream(const std::string& path, std::string* error,
                                 const std::function<bool(std::FILE* file)>& encode);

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
