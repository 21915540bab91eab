// The TIFF reader. The first image's width and length are read from its
// directory here before libtiff opens the file, so that the pixel guard
// stands before any allocation the file's numbers size; every other number
// is libtiff's, checked before it sizes or indexes anything here.
#include "tiff_format.h"

#ifdef QV_HAVE_TIFF
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// -- The geometry, before libtiff

uint64_t FileNumber(const uint8_t* bytes, size_t size, bool bigEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = value << 8 | bytes[bigEndian ? i : size - 1 - i];
  return value;
}

// A classic TIFF and a BigTIFF differ in the widths of a directory's entry
// count, of its entries, and of the value an entry holds in itself.
struct DirectoryShape {
  bool BigEndian;
  size_t CountBytes, EntryBytes, ValueBytes;
};

// The entry count of the directory at `offset`, the file left at its first
// entry; 0 where the directory cannot be reached.
uint64_t EntryCount(std::FILE* file, const DirectoryShape& shape, uint64_t offset) {
  uint8_t count[8];
  bool found = offset <= uint64_t(INT64_MAX) && fseeko(file, off_t(offset), SEEK_SET) == 0 &&
               std::fread(count, 1, shape.CountBytes, file) == shape.CountBytes;
  return found ? FileNumber(count, shape.CountBytes, shape.BigEndian) : 0;
}

// An entry's value where it is one unsigned number held in the entry; a
// number wider than the entry's value is stored elsewhere, and is passed
// over with every other type.
bool EntryNumber(const uint8_t* entry, const DirectoryShape& shape, uint64_t* value) {
  uint64_t type = FileNumber(entry + 2, 2, shape.BigEndian);
  size_t size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : type == TIFF_LONG8 ? 8 : 0;
  if (size == 0 || size > shape.ValueBytes) return false;
  *value = FileNumber(entry + shape.EntryBytes - shape.ValueBytes, size, shape.BigEndian);
  return true;
}

// The width and length among the next `count` entries. A directory claims
// any count it likes, so the first 4096 entries are all that are looked at.
void FindGeometry(std::FILE* file, const DirectoryShape& shape, uint64_t count, uint64_t* width, uint64_t* height) {
  uint8_t entry[20];
  *width = *height = 0;
  for (uint64_t i = 0; i < count && i < 4096 && (*width == 0 || *height == 0); ++i) {
    if (std::fread(entry, 1, shape.EntryBytes, file) != shape.EntryBytes) break;
    uint64_t value = 0;
    if (!EntryNumber(entry, shape, &value)) continue;
    uint64_t tag = FileNumber(entry, 2, shape.BigEndian);
    if (tag == TIFFTAG_IMAGEWIDTH) *width = value;
    if (tag == TIFFTAG_IMAGELENGTH) *height = value;
  }
}

// Width (tag 256) and length (257) of the first image, from a classic or a
// BigTIFF directory; false where they cannot be found (libtiff then says why).
bool PeekGeometry(std::FILE* file, uint64_t* width, uint64_t* height) {
  uint8_t head[16];
  if (PeekHead(file, head, sizeof head) < 8) return false;
  bool big = head[0] == 'M', bigTiff = FileNumber(head + 2, 2, big) == 43;
  DirectoryShape shape = {big, bigTiff ? 8u : 2u, bigTiff ? 20u : 12u, bigTiff ? 8u : 4u};
  uint64_t directory = bigTiff ? FileNumber(head + 8, 8, big) : FileNumber(head + 4, 4, big);
  FindGeometry(file, shape, EntryCount(file, shape, directory), width, height);
  std::rewind(file);
  return *width != 0 && *height != 0;
}

// -- What the image holds

struct Layout {
  uint32_t Width = 0, Height = 0;
  uint16_t Bits = 1, Samples = 1, Photometric = 0, Planar = PLANARCONFIG_CONTIG, Orientation = ORIENTATION_TOPLEFT;
  uint16_t SampleFormat = SAMPLEFORMAT_UINT, InkSet = INKSET_CMYK, Compression = COMPRESSION_NONE;
  int Colours = 1;                // colour samples a pixel: 1 (grey or an index), 3 or 4
  uint16_t AlphaKind = 0;         // EXTRASAMPLE_ASSOCALPHA or _UNASSALPHA after the colours, or 0
  const uint16_t* Red = nullptr;  // the palette's colour map
  const uint16_t *Green = nullptr, *Blue = nullptr;
};

void ReadLayout(TIFF* tiff, Layout* l) {
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l->Width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l->Height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l->Bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l->Samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l->Planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &l->Orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &l->SampleFormat);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &l->InkSet);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &l->Compression);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l->Photometric))
    l->Photometric = l->Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // libjpeg makes JPEG's YCbCr RGB itself, a row at a time where asked:
  // such a strip is then read as RGB rows, not decoded whole.
  if (l->Compression == COMPRESSION_JPEG && l->Photometric == PHOTOMETRIC_YCBCR && l->Planar == PLANARCONFIG_CONTIG &&
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    l->Photometric = PHOTOMETRIC_RGB;
  l->Colours = l->Photometric == PHOTOMETRIC_RGB ? 3 : l->Photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  uint16_t extras = 0;
  const uint16_t* kinds = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0 && l->Samples > l->Colours &&
      (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA))
    l->AlphaKind = kinds[0];
  if (l->Photometric == PHOTOMETRIC_PALETTE) TIFFGetField(tiff, TIFFTAG_COLORMAP, &l->Red, &l->Green, &l->Blue);
}

// Whether the plain reader reads the image: unsigned samples of 1, 2, 4, 8
// or 16 bits, grey, palette, RGB or CMYK inks.
bool PlainlyRead(const Layout& l) {
  bool bits = l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8 || l.Bits == 16;
  bool model = l.Photometric == PHOTOMETRIC_MINISBLACK || l.Photometric == PHOTOMETRIC_MINISWHITE ||
               l.Photometric == PHOTOMETRIC_RGB || (l.Photometric == PHOTOMETRIC_PALETTE && l.Bits <= 8 && l.Red) ||
               (l.Photometric == PHOTOMETRIC_SEPARATED && l.InkSet == INKSET_CMYK);
  bool planar = l.Planar == PLANARCONFIG_CONTIG || l.Planar == PLANARCONFIG_SEPARATE;
  return bits && model && planar && l.SampleFormat == SAMPLEFORMAT_UINT && l.Samples >= l.Colours &&
         l.Compression != COMPRESSION_OJPEG;
}

ColourModel ModelOf(const Layout& l) {
  bool grey = l.Photometric == PHOTOMETRIC_MINISBLACK || l.Photometric == PHOTOMETRIC_MINISWHITE;
  if (grey) return l.Bits == 1 && l.AlphaKind == 0 ? MODEL_BILEVEL : MODEL_GREY;
  return l.Photometric == PHOTOMETRIC_SEPARATED ? MODEL_CMYK : MODEL_RGB;
}

void ReadResolution(TIFF* tiff, Picture* picture) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)) return;
  // Without a unit the numbers are only the pixels' aspect.
  double perUnit = unit == RESUNIT_INCH ? 1 : unit == RESUNIT_CENTIMETER ? 2.54 : 0;
  if (perUnit > 0 && x > 0 && y > 0 && x < 1e7f && y < 1e7f) {
    picture->ResolutionX = x * perUnit;
    picture->ResolutionY = y * perUnit;
  }
}

// -- Rows of samples, a band (a strip, or a row of tiles) at a time per plane

// A strip larger than this is read a row at a time where its samples are
// interleaved: libtiff then holds its compressed bytes and one row, and the
// picture is the only copy of the pixels.
const uint64_t kMostBandBytes = uint64_t(4) << 20;

struct Bands {
  TIFF* Tiff;
  const Layout* L;
  bool Tiled;
  bool Scanlines = false;  // a row at a time, in order, by TIFFReadScanline
  uint32_t BandRows = 0, TileWidth = 0;
  size_t Stride = 0, TileRowBytes = 0;  // bytes of one plane's row in a band, and in a tile
  size_t BandBytes = 0;
  // Not zeroed: each band's memory is committed as libtiff decodes into it.
  std::vector<std::unique_ptr<uint8_t[]>> Band;
  std::vector<int64_t> Loaded;  // the band each plane holds, or -1
  std::vector<uint8_t> Tile;
};

// Room for a band of each plane; false when there is no memory for them.
bool MakeBands(Bands* b, int planes) {
  try {
    b->Band.resize(size_t(planes));
    for (auto& band : b->Band) band.reset(new uint8_t[b->BandBytes]);
    b->Loaded.assign(size_t(planes), -1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The bands' sizes: each plane's band, and all of them together, within
// the allocation bound.
PictureResult SizeBands(Bands* b, uint64_t most, std::string* error) {
  int planes = b->L->Planar == PLANARCONFIG_SEPARATE ? b->L->Samples : 1;
  if (b->Tiled) {
    uint32_t length = 0;
    TIFFGetField(b->Tiff, TIFFTAG_TILEWIDTH, &b->TileWidth);
    TIFFGetField(b->Tiff, TIFFTAG_TILELENGTH, &length);
    if (b->TileWidth == 0 || length == 0) return PICTURE_UNREADABLE;
    uint64_t across = (uint64_t(b->L->Width) + b->TileWidth - 1) / b->TileWidth, tile = TIFFTileSize64(b->Tiff);
    b->TileRowBytes = size_t(TIFFTileRowSize64(b->Tiff));
    if (tile == 0 || tile > most || b->TileRowBytes == 0 || tile / b->TileRowBytes < length) return PICTURE_UNREADABLE;
    b->Tile.resize(size_t(tile));
    b->BandRows = length;
    b->Stride = size_t(across * b->TileRowBytes);
  } else {
    uint32_t rows = b->L->Height;
    TIFFGetFieldDefaulted(b->Tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    b->BandRows = std::max<uint32_t>(1, std::min(rows, b->L->Height));
    b->Stride = size_t(TIFFScanlineSize64(b->Tiff));
    b->Scanlines = planes == 1 && uint64_t(b->Stride) * b->BandRows > kMostBandBytes;
    if (b->Scanlines) b->BandRows = 1;
  }
  uint64_t bytes = uint64_t(b->Stride) * b->BandRows;
  if (b->Stride == 0 || bytes / b->BandRows != b->Stride || bytes > most) return PICTURE_UNREADABLE;
  if (bytes > most / uint64_t(planes)) {
    *error = "the TIFF file's " + std::to_string(planes) + " planes need " + std::to_string(bytes) +
             " bytes each for a band of rows, more than the " + std::to_string(most) +
             " bytes the pixel limit allows them together";
    return PICTURE_TOO_LARGE;
  }
  b->BandBytes = size_t(bytes);
  return MakeBands(b, planes) ? PICTURE_OK : PICTURE_NO_MEMORY;
}

bool LoadBand(Bands* b, uint32_t band, uint16_t plane) {
  uint32_t top = band * b->BandRows, rows = std::min(b->BandRows, b->L->Height - top);
  uint8_t* out = b->Band[plane].get();
  if (b->Scanlines) return TIFFReadScanline(b->Tiff, out, top, plane) == 1;
  if (!b->Tiled) {
    tmsize_t got = TIFFReadEncodedStrip(b->Tiff, TIFFComputeStrip(b->Tiff, top, plane), out, tmsize_t(b->BandBytes));
    return got >= 0 && uint64_t(got) >= uint64_t(rows) * b->Stride;
  }
  for (uint32_t x = 0, column = 0; x < b->L->Width; x += b->TileWidth, ++column) {
    if (TIFFReadTile(b->Tiff, b->Tile.data(), x, top, 0, plane) < 0) return false;
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(&out[y * b->Stride + column * b->TileRowBytes], &b->Tile[y * b->TileRowBytes], b->TileRowBytes);
  }
  return true;
}

// Whether libtiff has passed on a JPEG strip's damaged data as a warning
// (the rows it gave are made up).
bool Damaged(TIFF* tiff) { return static_cast<const TiffStream*>(TIFFClientdata(tiff))->Damaged; }

const uint8_t* RawRow(Bands* b, uint32_t y, uint16_t plane) {
  uint32_t band = y / b->BandRows;
  if (b->Loaded[plane] != int64_t(band)) {
    if (!LoadBand(b, band, plane) || Damaged(b->Tiff)) return nullptr;
    b->Loaded[plane] = band;
  }
  return b->Band[plane].get() + size_t(y % b->BandRows) * b->Stride;
}

// -- Samples into pixels

// Sample i of a row of `bits` a sample (16-bit ones in the machine's order,
// as libtiff hands them over).
uint32_t SampleAt(const uint8_t* row, size_t i, int bits) {
  if (bits == 8) return row[i];
  if (bits == 16) {
    uint16_t value;
    std::memcpy(&value, row + 2 * i, 2);
    return value;
  }
  size_t bit = i * size_t(bits);
  return (row[bit >> 3] >> (8 - bits - int(bit & 7))) & ((1u << bits) - 1);
}

uint8_t EightBits(uint32_t value, int bits) {
  if (bits == 8) return uint8_t(value);
  if (bits == 16) return uint8_t((value * 255 + 32767) / 65535);
  return uint8_t(value * 255 / ((1u << bits) - 1));
}

// Colour maps of 16-bit entries; old writers put 8-bit ones there.
bool EightBitMap(const Layout& l) {
  for (uint32_t i = 0; i < (1u << l.Bits); ++i)
    if (l.Red[i] > 255 || l.Green[i] > 255 || l.Blue[i] > 255) return false;
  return true;
}

// Colours stored multiplied by their alpha made plain.
void Unmultiply(uint8_t* colours, int count, uint8_t alpha) {
  for (int c = 0; c < count; ++c)
    colours[c] = alpha == 0 ? 0 : uint8_t(std::min(255u, (colours[c] * 255u + alpha / 2u) / alpha));
}

struct PixelMaker {
  const Layout* L;
  bool EightBitMap;
  int Channels;  // the picture's
};

// One pixel of the picture from the file's samples of it.
void MakePixel(const PixelMaker& m, const uint32_t* samples, uint8_t* pixel) {
  const Layout& l = *m.L;
  uint8_t alpha = l.AlphaKind != 0 ? EightBits(samples[l.Colours], l.Bits) : 255;
  if (l.Photometric == PHOTOMETRIC_PALETTE) {
    uint32_t i = samples[0];
    const uint16_t* maps[3] = {l.Red, l.Green, l.Blue};
    for (int c = 0; c < 3; ++c) pixel[c] = m.EightBitMap ? uint8_t(maps[c][i]) : EightBits(maps[c][i], 16);
  } else {
    for (int c = 0; c < l.Colours; ++c) pixel[c] = EightBits(samples[c], l.Bits);
  }
  int colours = m.Channels - (l.AlphaKind != 0 && l.Colours != 4 ? 1 : 0);
  if (l.AlphaKind == EXTRASAMPLE_ASSOCALPHA && l.Colours != 4) Unmultiply(pixel, colours, alpha);
  // CMYK has no alpha here: unassociated inks are thinned on white paper;
  // associated ones are that already.
  if (l.AlphaKind == EXTRASAMPLE_UNASSALPHA && l.Colours == 4)
    for (int c = 0; c < 4; ++c) pixel[c] = uint8_t((pixel[c] * alpha + 127u) / 255u);
  if (l.Photometric == PHOTOMETRIC_MINISWHITE) pixel[0] = uint8_t(255 - pixel[0]);
  if (m.Channels > colours) pixel[colours] = alpha;
}

PictureResult ReadPlain(TIFF* tiff, const Layout& l, uint64_t most, Picture* picture, std::string* error) {
  Bands bands;
  bands.Tiff = tiff;
  bands.L = &l;
  bands.Tiled = TIFFIsTiled(tiff) != 0;
  PictureResult sized = SizeBands(&bands, most, error);
  if (sized != PICTURE_OK) return sized;
  PixelMaker maker = {&l, l.Photometric == PHOTOMETRIC_PALETTE && EightBitMap(l), picture->Channels};
  bool separate = l.Planar == PLANARCONFIG_SEPARATE;
  // Of the sample count's own type, so that the loop's variable reaches
  // any bound it can be given.
  uint16_t planes = separate ? l.Samples : uint16_t(1);
  std::vector<const uint8_t*> raw(l.Samples);
  std::vector<uint32_t> samples(l.Samples);
  for (uint32_t y = 0; y < l.Height; ++y) {
    for (uint16_t plane = 0; plane < planes; ++plane)
      if ((raw[plane] = RawRow(&bands, y, plane)) == nullptr) return PICTURE_UNREADABLE;
    uint8_t* row = RowOf(picture, int32_t(y));
    for (size_t x = 0; x < l.Width; ++x) {
      for (size_t s = 0; s < l.Samples; ++s)
        samples[s] = separate ? SampleAt(raw[s], x, l.Bits) : SampleAt(raw[0], x * l.Samples + s, l.Bits);
      MakePixel(maker, samples.data(), row + x * size_t(picture->Channels));
    }
  }
  return PICTURE_OK;
}

// -- Everything else, through libtiff's RGBA reader (colours multiplied by
// their alpha), a strip or a row of tiles at a time, in the order the rows
// are stored: libtiff's own turning mirrors, but never makes rows columns

void RgbaRow(const uint32_t* raster, Picture* picture, int32_t y) {
  uint8_t* pixel = RowOf(picture, y);
  size_t step = size_t(picture->Channels);
  int colours = ColourChannels(picture->Model);
  for (size_t x = 0; x < size_t(picture->Width); ++x, pixel += step) {
    uint32_t p = raster[x];
    uint8_t rgba[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))};
    if (picture->Alpha) Unmultiply(rgba, 3, rgba[3]);
    std::memcpy(pixel, rgba, size_t(colours));
    if (picture->Alpha) pixel[colours] = rgba[3];
  }
}

// The stored rows from `stored` on, `rows` of them, into the picture.
bool RgbaBand(TIFFRGBAImage* image, uint32_t stored, uint32_t rows, uint32_t* raster, Picture* picture) {
  uint32_t width = uint32_t(picture->Width);
  image->row_offset = int(stored);
  image->col_offset = 0;
  if (!TIFFRGBAImageGet(image, raster, width, rows) || Damaged(image->tif)) return false;
  for (uint32_t r = 0; r < rows; ++r) RgbaRow(raster + size_t(r) * width, picture, int32_t(stored + r));
  return true;
}

bool ReadThroughRgba(TIFF* tiff, const Layout& l, uint64_t most, Picture* picture) {
  uint32_t band = l.Height;
  if (TIFFIsTiled(tiff))
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
  band = std::max<uint32_t>(1, std::min(band, l.Height));
  if (uint64_t(l.Width) * band > most / 4) return false;
  // Not zeroed: committed as libtiff decodes into it.
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[size_t(l.Width) * band]);
  char why[1024] = "";
  TIFFRGBAImage image;
  if (raster == nullptr || !TIFFRGBAImageBegin(&image, tiff, 0, why)) return false;
  image.req_orientation = IsTurned(l.Orientation) ? l.Orientation : uint16_t(ORIENTATION_TOPLEFT);
  bool read = true;
  for (uint32_t stored = 0; stored < l.Height && read; stored += band)
    read = RgbaBand(&image, stored, std::min(band, l.Height - stored), raster.get(), picture);
  TIFFRGBAImageEnd(&image);
  return read;
}

// libtiff's own allocations are held to the most a picture within the guard
// could need of them, and never less than this.
const uint64_t kLeastAllocationBound = uint64_t(64) << 20;

uint64_t AllocationBound(uint64_t maxPixels) {
  uint64_t most = uint64_t(INT64_MAX) / 16;
  return std::max(kLeastAllocationBound, std::min(maxPixels, most) * 10);
}

PictureResult DecodeTiff(TIFF* tiff, uint64_t maxPixels, Picture* picture, std::string* error) {
  Layout l;
  ReadLayout(tiff, &l);
  bool plain = PlainlyRead(l);
  char why[1024] = "";
  if (!plain && !TIFFRGBAImageOK(tiff, why)) {
    *error = std::string("libtiff cannot read this TIFF: ") + why;
    return PICTURE_UNREADABLE;
  }
  bool grey = l.Photometric == PHOTOMETRIC_MINISBLACK || l.Photometric == PHOTOMETRIC_MINISWHITE;
  ColourModel model = plain ? ModelOf(l) : grey ? MODEL_GREY : MODEL_RGB;
  bool alpha = l.AlphaKind != 0 && model != MODEL_CMYK;
  PictureResult result = NewPicture(picture, l.Width, l.Height, model, alpha, maxPixels, error);
  if (result != PICTURE_OK) return result;
  ReadResolution(tiff, picture);
  uint64_t most = AllocationBound(maxPixels);
  if (plain)
    result = ReadPlain(tiff, l, most, picture, error);
  else
    result = ReadThroughRgba(tiff, l, most, picture) ? PICTURE_OK : PICTURE_UNREADABLE;
  // Upright, as viewers show it (the conversion says so).
  if (result == PICTURE_OK && !TurnUpright(picture, l.Orientation)) {
    *error = "out of memory to turn the TIFF picture upright";
    result = PICTURE_NO_MEMORY;
  }
  return result;
}
}  // namespace

PictureResult ReadTiff(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  uint64_t width = 0, height = 0;
  if (PeekGeometry(file, &width, &height)) {
    PictureResult guarded = CheckGeometry(int64_t(std::min<uint64_t>(width, INT64_MAX)),
                                          int64_t(std::min<uint64_t>(height, INT64_MAX)), maxPixels, error);
    if (guarded != PICTURE_OK) return guarded;
  }
  TiffStream stream = {file, {0}};
  TIFF* tiff = OpenTiffStream(&stream, "rm", AllocationBound(maxPixels));
  if (tiff == nullptr) {
    *error = "the TIFF file is damaged: " + TiffWords(stream, "libtiff cannot open it");
    return PICTURE_UNREADABLE;
  }
  PictureResult result = DecodeTiff(tiff, maxPixels, picture, error);
  TIFFClose(tiff);
  if (result == PICTURE_OK) return result;
  *picture = Picture();
  if (error->empty()) *error = "the TIFF file is damaged: " + TiffWords(stream, "libtiff could not decode it");
  return result;
}
#endif
