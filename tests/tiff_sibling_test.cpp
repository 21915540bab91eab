// The TIFF preview sibling (qvtif from lib/siblings/real/, where libtiff was
// found): the samples' previews through the filter against their plain
// rasters, pictures written here with libtiff at every depth and in several
// compressions, and truncated, corrupted and oversized files refused with
// nothing left behind.
#include <cstring>

#include "fault_sweep.h"
#include "preview_sibling.h"

#ifdef QV_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using namespace previewtest;

// The sibling is a function-local static, built at the first call and shared by the tests after
// that, so one load serves the whole run. Callers read Loaded before they use Calls, the entry
// points a Host needs to reach the sibling directly.
RealSibling& Tif() {
  static RealSibling sibling(u"QVTIF.DLL", SIBLING_TIFF);
  return sibling;
}

// GTEST_SKIP returns from the function it stands in, so this belongs in a test body itself; inside
// a helper it would leave only the helper and the test would go on.
#define REQUIRE_TIF() \
  if (!Tif().Loaded) GTEST_SKIP() << "no qvtif in " << RealDir();

// The bytes depend on count and seed alone, so a test can rebuild what it wrote. With seed 3, byte
// 0 is 39, byte 1 is 68 and byte 5 is 145 + 39 + 1 = 185. The i / 5 term keeps the pattern from
// repeating every 256 bytes, which would hide rows taken from the wrong place.
std::string Pixels(size_t count, uint8_t seed) {
  std::string s(count, '\0');
  for (size_t i = 0; i < count; ++i) s[i] = char(i * 29 + seed * 13 + i / 5);
  return s;
}

// Each call overwrites the same preview.tif. The local Host closes its handle when it is destroyed
// on return, and info is filled whatever the status, so a caller must check the status before it
// relies on it.
int32_t DescribeBytes(const std::string& bytes, FileInfoRecord* info = nullptr) {
  std::string path = WriteFile("preview.tif", bytes);
  Host host;
  host.Filter = Tif().Calls;
  int32_t status = host.Describe(path);
  if (info) *info = host.Info;
  return status;
}

// The Host keeps its default entries here, so the calls go through the statically linked filter
// and not straight to the sibling as in the tests that set host.Filter.
TEST(TiffSibling, TheSamplePreviewsMatchTheirPlainRasterThroughTheFilter) {
  REQUIRE_TIF();
  std::string sample = ReadFile(SampleFile("bin_writer_tiff.eps"));
  if (sample.empty()) GTEST_SKIP() << "no samples";
  int32_t width = 0, height = 0;
  std::string plain = PlainRaster(sample, &width, &height);
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  ASSERT_EQ(plain.size(), 64u * 48u);
  Plugins plugins("absent", "real", "absent");
  for (const char* name : {"bin_writer_tiff.eps", "im_ept_grey.eps"}) {
    SCOPED_TRACE(name);
    // The guard is declared before the Host, so it is destroyed after it: the Host lets go of what
    // it holds first, and only then is the kernel compared with the snapshot. The other tests
    // depend on the same order.
    KernelGuard guard;
    Host host;
    std::string path = SampleFile(name);
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    host.CloseFile();
    EXPECT_EQ(host.Info.Format, FORMAT_EPS_TIFF_PREVIEW);
    EXPECT_EQ(host.Info.FromTiffPreview, 1);
    EXPECT_EQ(host.Info.Width, 64);
    EXPECT_EQ(host.Info.Height, 48);
    EXPECT_EQ(host.Info.BitsPerPixel, 8);
    EXPECT_EQ(host.Info.ImageSize, 64u * 48u);
    EXPECT_EQ(Compression(host.Info), "None");
    ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
    ExpectRowOrder(host.Rows, 48);
    EXPECT_EQ(host.Bitmap.ColorCount, 256);
    EXPECT_EQ(host.Bitmap.Palette[255], 0x00FFFFFFu);
    EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT);
    // The plain raster was taken from this sample only, so the other one is checked for its
    // description, row order and palette but not for its pixels.
    if (std::string(name) == "bin_writer_tiff.eps") {
      EXPECT_EQ(Picture(host.Rows, 64), plain);
    }
  }
}

// A baseline TIFF written by hand: one strip, uncompressed, with the tags
// given; for the cases libtiff would not write.
std::string HandTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, uint32_t dataBytes,
                     uint32_t declaredBytes, bool tiled = false) {
  // One directory entry before it is written. Type 3 is a 16-bit value and type 4 a 32-bit one,
  // and the writing loop below chooses the layout of the value field by it.
  struct Entry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  // TIFF wants directory entries in ascending tag order. These five end at 262 and both branches
  // below add only higher tags in rising order, so a new tag has to be put in its place and not
  // just appended.
  std::vector<Entry> entries = {
      {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, bits}, {259, 3, 1, 1}, {262, 3, 1, photometric}};
  // The tiled form names a single 16 x 16 tile at offset 8, whatever the picture size. A 16000 x
  // 16000 picture needs 1000 x 1000 tiles, so its directory accounts for one in a million.
  if (tiled) {
    entries.push_back({322, 4, 1, 16});
    entries.push_back({323, 4, 1, 16});
    entries.push_back({324, 4, 1, 8});
    entries.push_back({325, 4, 1, declaredBytes});
  } else {
    // The strip starts at offset 8, right behind the header. Its length is declaredBytes, which
    // may differ from the dataBytes really written; that gap is what the refusal cases are made
    // of.
    entries.push_back({273, 4, 1, 8});
    entries.push_back({277, 3, 1, 1});
    entries.push_back({278, 4, 1, height});
    entries.push_back({279, 4, 1, declaredBytes});
  }
  // The length is given because the literal holds a NUL: built from the bare pointer, the string
  // would stop after three bytes and every later offset would be off by one.
  std::string s = std::string("II*\0", 4);
  // Low byte first, as the II mark in the header promises; put32 builds on put16 and keeps the
  // same order.
  auto put16 = [&](uint16_t v) { s.push_back(char(v)), s.push_back(char(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
  // The directory follows the pixel data, so 12 data bytes place it at offset 20. An even
  // dataBytes keeps it on the word boundary the format asks for.
  put32(8 + dataBytes);
  s += Pixels(dataBytes, 3);
  put16(uint16_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.Tag), put16(e.Type), put32(e.Count);
    // A 16-bit value takes the first two bytes of the four-byte value field and zeros fill the
    // rest, so an entry is 12 bytes for either type.
    if (e.Type == 3)
      put16(uint16_t(e.Value)), put16(0);
    else
      put32(e.Value);
  }
  // A zero offset to the next directory ends the chain; without it a reader would look for the
  // link past the end of the file.
  put32(0);
  return s;
}

// The small 4 x 3 file is described first to show that HandTiff's output is acceptable in itself.
// A refusal in the cases then comes from the sizes they declare and not from a badly built file.
TEST(TiffSibling, HugeDeclaredPicturesInTinyFilesAreRefused) {
  REQUIRE_TIF();
  ASSERT_EQ(DescribeBytes(HandTiff(4, 3, 8, 1, 12, 12)), STATUS_SUCCESS) << "the hand-made file itself";
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"a side past the bound", HandTiff(2u << 20, 1, 8, 1, 16, 2u << 20)},
      {"a gigabyte and more", HandTiff(60000, 60000, 8, 1, 16, 0xFFFFFFF0u)},
      {"rows the file does not hold", HandTiff(4000, 4000, 8, 1, 16, 16000000)},
      {"tiles the file does not hold", HandTiff(16000, 16000, 8, 1, 16, 256, true)},
      {"16 bits the file does not hold", HandTiff(40000, 4000, 16, 1, 24, 24)},
      {"width 0", HandTiff(0, 3, 8, 1, 12, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    // The peak is reset once and read after both the describe and the load, so the 1 MiB bound
    // covers the two together. Even the one-row case declares 2,097,152 bytes, so a buffer sized
    // from the declared numbers alone would break the bound.
    QvDiagResetPeak();
    EXPECT_NE(DescribeBytes(c.Bytes), STATUS_SUCCESS);
    // This Host has not described the file, so its Info does not come from the sibling. The load
    // has to find the bad sizes by itself, and must do so before it calls back with a row or
    // leaves a pixel buffer in the bitmap.
    Host host;
    host.Filter = Tif().Calls;
    EXPECT_EQ(host.Load(WriteFile("preview.tif", c.Bytes)), STATUS_FILE_FORMAT);
    EXPECT_TRUE(host.Rows.empty());
    EXPECT_EQ(host.Bitmap.Pixels, nullptr);
    EXPECT_LT(QvDiagPeakBytes(), uint64_t(1) << 20);
  }
}

TEST(TiffSibling, AHugeSectionInATinyFileEndsAtTheFile) {
  REQUIRE_TIF();
  BinaryEps eps;
  eps.Tiff = HandTiff(4, 3, 8, 1, 12, 12);
  // Only the length field of the EPS header is changed, to 2,147,483,632 bytes; the TIFF behind it
  // stays the good 4 x 3 picture.
  std::string path = WriteFile("huge.eps", SetField(eps.Bytes(), BinaryEps::TIFF_LENGTH, 0x7FFFFFF0u));
  Plugins plugins("absent", "real", "absent");
  KernelGuard guard;
  QvDiagResetPeak();
  Host host;
  int32_t status = host.Describe(path);
  host.CloseFile();
  EXPECT_LT(QvDiagPeakBytes(), uint64_t(1) << 20);
  // Both answers are accepted: the filter may refuse the file, but if it describes it, it must
  // report the real picture and deliver its three rows. The memory bound above holds either way,
  // and is read before the load.
  if (status == STATUS_SUCCESS) {
    EXPECT_EQ(host.Info.Width, 4);
    EXPECT_EQ(host.Load(path), STATUS_SUCCESS);
    EXPECT_EQ(host.Rows.size(), 3u);
  }
}

#ifdef QV_HAVE_LIBTIFF
// Photometric to Compression are written into the file; HostBits and CompressionName are what the
// filter should report for it. HostBits must equal Bits times Samples, because the tests size the
// pixel data from HostBits while WriteTiff cuts rows by Bits times Samples.
struct TiffKind {
  const char* Name;
  uint16_t Photometric, Bits, Samples, Compression;
  int32_t HostBits;
  const char* CompressionName;
};

// Returns the finished file's bytes, or an empty string when libtiff refuses a step, which callers
// assert against. The pixels are packed rows without padding to four bytes. The file name is
// fixed, so each call replaces the last file.
std::string WriteTiff(const TiffKind& kind, uint32_t width, uint32_t height, const std::string& pixels,
                      uint32_t rowsPerStrip = 2) {
  std::string path = ScratchDir() + "/written.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return "";
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.Bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.Samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.Photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.Compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // RGB accounts for three of the four samples; the tag declares the fourth as alpha not
  // multiplied into the colours.
  if (kind.Samples == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint16_t> red, green, blue;
  if (kind.Photometric == PHOTOMETRIC_PALETTE) {
    // Colour map entries are 16 bits wide, so the 8-bit level goes into the high byte. The cast
    // drops what overflows: for entry 255, red is 1785, or 0x6F9, and 0xF900 is stored.
    for (uint32_t i = 0; i < (1u << kind.Bits); ++i) {
      red.push_back(uint16_t(i * 7 << 8)), green.push_back(uint16_t(i * 5 << 8)), blue.push_back(uint16_t(i * 3 << 8));
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  // Rounded up to whole bytes: five 4-bit pixels are 20 bits and take 3 bytes.
  size_t rowBytes = (size_t(width) * kind.Bits * kind.Samples + 7) / 8;
  // JBIG's encoder takes whole strips only.
  if (kind.Compression == COMPRESSION_JBIG) {
    // Strip 0 holds the whole picture only when rowsPerStrip is at least the height, so a caller
    // that asks for JBIG has to pass the height.
    std::string strip = pixels.substr(0, rowBytes * height);
    bool written = TIFFWriteEncodedStrip(tiff, 0, &strip[0], tmsize_t(strip.size())) >= 0;
    TIFFClose(tiff);
    return written ? ReadFile(path) : "";
  }
  std::string row;
  for (uint32_t y = 0; y < height; ++y) {
    // TIFFWriteScanline takes a writable buffer, so it gets a copy of the row and the caller's
    // pixels stay fit for the later comparison.
    row = pixels.substr(y * rowBytes, rowBytes);
    if (TIFFWriteScanline(tiff, &row[0], y, 0) != 1) {
      TIFFClose(tiff);
      return "";
    }
  }
  // The close writes the directory, so the file can be read back only after it.
  TIFFClose(tiff);
  return ReadFile(path);
}

// Two later tests pick entries by index, 7 for RGB with LZW and 4 for 8-bit grey with Deflate, so
// new kinds belong at the end.
const TiffKind kKinds[] = {
    {"1-bit grey", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE, 1, "None"},
    {"1-bit white is zero, PackBits", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_PACKBITS, 1, "PackBits"},
    {"4-bit grey, LZW", PHOTOMETRIC_MINISBLACK, 4, 1, COMPRESSION_LZW, 4, "LZW"},
    {"4-bit palette", PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_NONE, 4, "None"},
    {"8-bit grey, Deflate", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_ADOBE_DEFLATE, 8, "Deflate"},
    {"8-bit palette, LZW", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW, 8, "LZW"},
    {"RGB", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, 24, "None"},
    {"RGB, LZW", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, 24, "LZW"},
    {"RGBA, Deflate", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_ADOBE_DEFLATE, 32, "Deflate"},
};

// The host's row: as written for indexed pixels; red and blue exchanged
// for ColorOrder 0 (blue first).
std::string HostRow(const TiffKind& kind, std::string row, int32_t order) {
  if (kind.HostBits <= 8 || order == 1) return row;
  size_t step = size_t(kind.HostBits / 8);
  // Only bytes 0 and 2 of a pixel change places. With 32 bits the step is 4 and the alpha in byte
  // 3 stays where it is: R G B A becomes B G R A.
  for (size_t at = 0; at + step <= row.size(); at += step) std::swap(row[at], row[at + 2]);
  return row;
}

// Each kind is loaded with three requested colour orders. Order 6 stands for a value other than 0
// and 1, and the bitmap is expected to come back with 0 for it, so the rows are compared by the
// order the load reports and not by the one requested.
TEST(TiffSibling, EveryDepthAndCompressionIsDescribedAndLoaded) {
  REQUIRE_TIF();
  int serial = 0;
  for (const TiffKind& kind : kKinds)
    for (int32_t order : {0, 1, 6}) {
      SCOPED_TRACE(std::string(kind.Name) + ", order " + std::to_string(order));
      ++serial;
      // Widths run from 5 to 13 and heights from 1 to 6, starting at 6 x 2, so rows often end
      // inside a byte or off a four-byte boundary and strips of two rows are often left half full.
      uint32_t width = 5 + serial % 9, height = 1 + serial % 6;
      size_t rowBytes = (size_t(width) * kind.HostBits + 7) / 8;
      std::string pixels = Pixels(rowBytes * height, uint8_t(serial));
      std::string file = WriteTiff(kind, width, height, pixels);
      ASSERT_FALSE(file.empty());
      KernelGuard guard;
      std::string path = WriteFile("depth.tif", file);
      Host host;
      host.Filter = Tif().Calls;
      ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
      host.CloseFile();
      EXPECT_EQ(host.Info.Width, int32_t(width));
      EXPECT_EQ(host.Info.Height, int32_t(height));
      EXPECT_EQ(host.Info.BitsPerPixel, kind.HostBits);
      // Rows are padded to four bytes: 6 pixels of 24 bits are 144 bits, which gives 5 words or 20
      // bytes a row, for 18 bytes of pixels.
      EXPECT_EQ(host.Info.ImageSize, (width * kind.HostBits + 31) / 32 * 4 * height);
      EXPECT_EQ(Compression(host.Info), kind.CompressionName);
      host.Bitmap.ColorOrder = order;
      ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
      ExpectRowOrder(host.Rows, int32_t(height));
      EXPECT_EQ(host.Bitmap.ColorOrder, order == 1 ? 1 : 0);
      EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT);
      EXPECT_EQ(host.Bitmap.BitsPerPixel, kind.HostBits);
      // The substr drops the row padding, which is not part of the contract here. Unused bits in
      // the last pixel byte are compared, so the sibling has to pass them on as stored. The second
      // bound keeps the loop inside Rows when too few arrived.
      for (uint32_t y = 0; y < height && y < host.Rows.size(); ++y)
        EXPECT_EQ(host.Rows[y].Bytes.substr(0, rowBytes),
                  HostRow(kind, pixels.substr(y * rowBytes, rowBytes), host.Bitmap.ColorOrder))
            << y;
      if (kind.HostBits <= 8) {
        int32_t entries = 1 << kind.HostBits;
        ASSERT_EQ(host.Bitmap.ColorCount, entries);
        uint32_t last = host.Bitmap.Palette[entries - 1];
        // A palette word holds blue in the low byte, then green, then red, whatever the colour
        // order. For 4 bits the last entry is 15: blue 45, green 75, red 105, or 0x00694B2D. With
        // white as zero the last entry is black, so the palette carries the inversion and the
        // pixel bits stay as written.
        if (kind.Photometric == PHOTOMETRIC_PALETTE)
          EXPECT_EQ(last, uint32_t((entries - 1) * 3 & 0xFF) | uint32_t((entries - 1) * 5 & 0xFF) << 8 |
                              uint32_t((entries - 1) * 7 & 0xFF) << 16);
        else
          EXPECT_EQ(last, kind.Photometric == PHOTOMETRIC_MINISWHITE ? 0u : 0x00FFFFFFu);
      }
    }
}

TEST(TiffSibling, TruncatedAndCorruptedFilesAreRefusedOrLoadedCleanly) {
  REQUIRE_TIF();
  const TiffKind& kind = kKinds[7];  // RGB, LZW
  // Nine RGB pixels by seven rows, 189 bytes; three rows per strip give strips of 3, 3 and 1 rows,
  // so damage can fall in one strip while the others still decode.
  std::string pixels = Pixels(3 * 9 * 7, 5);
  std::string file = WriteTiff(kind, 9, 7, pixels, 3);
  ASSERT_FALSE(file.empty());
  std::vector<std::string> inputs;
  // The cuts start at length 0, so the empty file is among the inputs, and go on in steps of three
  // bytes.
  for (size_t n = 0; n < file.size(); n += 3) inputs.push_back(file.substr(0, n));
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    std::string bad = file;
    for (int k = 0; k < 3; ++k) {
      // The fixed seed makes the same damaged files on every run, so an index in the trace names a
      // case that can be repeated. Unsigned arithmetic wraps by design, and the place and value
      // come from the higher bits because the low bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      bad[(seed >> 8) % bad.size()] = char(seed >> 24);
    }
    inputs.push_back(bad);
  }
  int refused = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    KernelGuard guard;
    std::string path = WriteFile("bad.tif", inputs[i]);
    Host host;
    host.Filter = Tif().Calls;
    int32_t described = host.Describe(path);
    host.CloseFile();
    if (described != STATUS_SUCCESS) {
      ++refused;
      continue;
    }
    ASSERT_GT(host.Info.Width, 0);
    // Damage to the size tags can leave a description that is valid but very large. Above 64 MiB
    // the load is left out to keep the test's time and memory bounded, and the file is not counted
    // as refused.
    if (uint64_t(host.Info.ImageSize) > (uint64_t(64) << 20)) continue;
    int32_t status = host.Load(path);
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_FILE_READ || status == STATUS_FILE_FORMAT) << status;
    // Damaged pixel data may still decode, so the values are not compared; a load that reports
    // success must however have delivered every row.
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(host.Rows.size(), size_t(host.Info.Height));
    }
  }
  // Without this the test would pass even if the sibling accepted every damaged file.
  EXPECT_GT(refused, 0);
}

// What the strip reader does not take as it is stored, libtiff's RGBA
// interface decodes: each kind comes as 24-bit RGB, exactly what libtiff's
// own RGBA reader gives for the file, any alpha laid over white.
struct RgbaKind {
  const char* Name;
  uint16_t Photometric, Bits, Samples, Compression, Planar, Orientation;
  bool Alpha, Tiled;
};

// The sweep test takes entry 9, the tiled palette with alpha, by its index, so new kinds belong at
// the end.
const RgbaKind kRgbaKinds[] = {
    {"palette with alpha", PHOTOMETRIC_PALETTE, 8, 2, COMPRESSION_LZW, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, true,
     false},
    {"grey with alpha", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_NONE, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, true,
     false},
    {"2-bit grey", PHOTOMETRIC_MINISBLACK, 2, 1, COMPRESSION_NONE, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, false,
     false},
    {"16-bit grey", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT,
     false, false},
    {"16-bit RGB", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_NONE, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, false, false},
    {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_LZW, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, false, false},
    {"planar RGB", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, ORIENTATION_TOPLEFT, false, false},
    {"RGB from the bottom", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, PLANARCONFIG_CONTIG, ORIENTATION_BOTLEFT, false,
     false},
    {"tiled RGB", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, false, true},
    {"tiled palette with alpha", PHOTOMETRIC_PALETTE, 8, 2, COMPRESSION_NONE, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT,
     true, true},
};

// The pixels are made here, since the expected picture comes from libtiff's own decoding and not
// from the bytes written. The path is handed back so that ReferenceRgb can open this very file.
std::string WriteRgbaKind(const RgbaKind& kind, uint32_t width, uint32_t height, std::string* path) {
  *path = ScratchDir() + "/rgba-kind.tif";
  TIFF* tiff = TIFFOpen(path->c_str(), "w");
  if (tiff == nullptr) return "";
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.Bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.Samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.Photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.Compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, kind.Planar);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, kind.Orientation);
  if (kind.Photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  if (kind.Alpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint16_t> red, green, blue;
  if (kind.Photometric == PHOTOMETRIC_PALETTE) {
    for (uint32_t i = 0; i < (1u << kind.Bits); ++i)
      red.push_back(uint16_t(i * 7 << 8)), green.push_back(uint16_t(i * 5 << 8)), blue.push_back(uint16_t(i * 3 << 8));
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  bool written = true;
  uint32_t planes = kind.Planar == PLANARCONFIG_SEPARATE ? kind.Samples : 1;
  // Separate planes hold one sample each, so a 21-pixel planar RGB row is written as three rows of
  // 21 bytes; interleaved it is one row of 63.
  uint32_t samplesPerPlane = kind.Samples / planes;
  if (kind.Tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    // TIFFTileSize depends on the tags set above, so it must be asked after them; three 8-bit
    // samples give 16 x 16 x 3 = 768 bytes. Tiles are always written whole, so a 21 x 19 picture
    // takes four, with the surplus at the right and bottom outside the picture.
    std::string tile = Pixels(size_t(TIFFTileSize(tiff)), 9);
    for (uint32_t y = 0; y < height; y += 16)
      for (uint32_t x = 0; x < width; x += 16) written &= TIFFWriteTile(tiff, &tile[0], x, y, 0, 0) > 0;
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    size_t rowBytes = (size_t(width) * kind.Bits * samplesPerPlane + 7) / 8;
    for (uint32_t plane = 0; plane < planes; ++plane)
      for (uint32_t y = 0; y < height; ++y) {
        // The seed differs for each row and plane, so a row out of order or an exchanged plane
        // shows up in the comparison.
        std::string row = Pixels(rowBytes, uint8_t(y * 3 + plane));
        written &= TIFFWriteScanline(tiff, &row[0], y, uint16_t(plane)) == 1;
      }
  }
  TIFFClose(tiff);
  return written ? ReadFile(*path) : "";
}

// libtiff's own decoding of the file, top row first, over white, in RGB.
std::string ReferenceRgb(const std::string& path, uint32_t width, uint32_t height) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  std::vector<uint32_t> raster(size_t(width) * height);
  std::string rgb;
  // The orientation asked for puts the top row first even for the file stored from the bottom,
  // which is the order the host's rows arrive in. On failure the string stays empty and the
  // caller's size check reports it.
  if (tiff != nullptr && TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1)
    for (uint32_t p : raster) {
      // The raster's colours are taken as already multiplied by alpha, so white adds only the part
      // left uncovered: nothing for alpha 255, and 200 for alpha 55, which turns a red of 20 into
      // 220.
      uint32_t white = 255 - TIFFGetA(p);
      rgb += char(TIFFGetR(p) + white), rgb += char(TIFFGetG(p) + white), rgb += char(TIFFGetB(p) + white);
    }
  if (tiff != nullptr) TIFFClose(tiff);
  return rgb;
}

TEST(TiffSibling, EveryKindTheRgbaInterfaceDecodesComesAsRgbOverWhite) {
  REQUIRE_TIF();
  for (const RgbaKind& kind : kRgbaKinds)
    for (int32_t order : {0, 1}) {
      SCOPED_TRACE(std::string(kind.Name) + ", order " + std::to_string(order));
      uint32_t width = 21, height = 19;
      std::string written;
      std::string file = WriteRgbaKind(kind, width, height, &written);
      ASSERT_FALSE(file.empty());
      std::string reference = ReferenceRgb(written, width, height);
      ASSERT_EQ(reference.size(), size_t(width) * height * 3) << "libtiff cannot read its own file";
      KernelGuard guard;
      std::string path = WriteFile("rgba.tif", file);
      Host host;
      host.Filter = Tif().Calls;
      ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
      host.CloseFile();
      EXPECT_EQ(host.Info.Width, int32_t(width));
      EXPECT_EQ(host.Info.BitsPerPixel, 24);
      EXPECT_EQ(host.Info.ImageSize, (width * 24 + 31) / 32 * 4 * height);
      host.Bitmap.ColorOrder = order;
      ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
      ExpectRowOrder(host.Rows, int32_t(height));
      // HostRow looks only at HostBits, so this stand-alone kind is enough to have the reference's
      // RGB turned into the requested order.
      TiffKind rgb = {"", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, 24, ""};
      for (uint32_t y = 0; y < height && y < host.Rows.size(); ++y)
        EXPECT_EQ(host.Rows[y].Bytes.substr(0, width * 3),
                  HostRow(rgb, reference.substr(y * width * 3, width * 3), order))
            << y;
    }
}

// Codecs libtiff reads without the mapped copy of the file (JBIG's turns
// the mapping off once the copy is made, so libtiff never unmaps it): a
// binary EPS with such a preview, described and loaded many times through
// the filter, leaves no allocation behind.
TEST(TiffSibling, PreviewsLibtiffReadsUnmappedLeaveNothingBehind) {
  REQUIRE_TIF();
  const TiffKind kinds[] = {
      {"JBIG", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_JBIG, 1, "Other"},
  };
  for (const TiffKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    // A missing codec fails the test instead of skipping it, so a libtiff built without it cannot
    // make the check vanish unnoticed.
    if (!TIFFIsCODECConfigured(kind.Compression)) {
      ADD_FAILURE() << "this libtiff has no " << kind.Name << " codec: nothing shows the unmapped path";
      continue;
    }
    const uint32_t width = 40, height = 12;
    // A width of 40 makes each 1-bit row exactly 5 bytes, so Picture can be compared with the
    // written bytes directly, with no unused bits at the row ends.
    std::string pixels = Pixels(size_t(width / 8) * height, 4);
    BinaryEps eps;
    eps.Tiff = WriteTiff(kind, width, height, pixels, height);
    ASSERT_FALSE(eps.Tiff.empty());
    std::string path = WriteFile("unmapped.eps", eps.Bytes());
    Plugins plugins("absent", "real", "absent");
    KernelGuard guard;
    for (int load = 0; load < 40; ++load) {
      SCOPED_TRACE(load);
      // The count is taken anew in each round, so the first round that leaves something behind is
      // the one named. The inner block destroys the Host before the second count, so nothing it
      // owns is mistaken for a leftover.
      uint32_t before = QvDiagLiveAllocations();
      {
        Host host;
        ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
        host.CloseFile();
        EXPECT_EQ(host.Info.FromTiffPreview, 1);
        ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
        EXPECT_EQ(Picture(host.Rows, width / 8), pixels);
      }
      ASSERT_EQ(QvDiagLiveAllocations(), before) << "a load left allocations behind";
    }
  }
}

TEST(TiffSibling, EveryFailingKernelCallOfARgbaLoadIsAnsweredCleanly) {
  REQUIRE_TIF();
  std::string written;
  // At 20 x 18 the picture crosses a 16-pixel tile edge in both directions, so the swept load has
  // four tiles to read.
  std::string file = WriteRgbaKind(kRgbaKinds[9], 20, 18, &written);
  ASSERT_FALSE(file.empty());
  std::string path = WriteFile("sweep-rgba.tif", file);
  SweepLoad(Tif().Calls, path, 20, 18,
            {STATUS_SUCCESS, STATUS_NO_MEMORY, STATUS_FILE_OPEN, STATUS_FILE_READ, STATUS_FILE_FORMAT});
}

TEST(TiffSibling, EveryFailingKernelCallOfALoadIsAnsweredCleanly) {
  REQUIRE_TIF();
  // One byte per pixel makes 6 x 4 pixels 24 bytes, and the default of two rows per strip gives
  // the load two compressed strips to read.
  std::string file = WriteTiff(kKinds[4], 6, 4, Pixels(24, 1));
  ASSERT_FALSE(file.empty());
  std::string path = WriteFile("sweep.tif", file);
  SweepLoad(Tif().Calls, path, 6, 4,
            {STATUS_SUCCESS, STATUS_NO_MEMORY, STATUS_FILE_OPEN, STATUS_FILE_READ, STATUS_FILE_FORMAT});
}
#endif

}  // namespace
