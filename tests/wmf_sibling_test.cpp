// The WMF preview sibling (qvwmf from lib/siblings/real/): the bitmap of a
// metafile's first raster record described and loaded at every depth and
// row order, the sample's preview through the filter, and hostile metafiles
// refused with nothing left behind.
#include <cstring>

#include "builders.h"
#include "fault_sweep.h"
#include "preview_sibling.h"

namespace {

using namespace previewtest;

// The sibling is constructed on first use, and the tests of this file then share that one
// instance.
RealSibling& Wmf() {
  static RealSibling sibling(u"QVWMF.DLL", SIBLING_WMF);
  return sibling;
}

// This has to be a macro used directly in the test body: GTEST_SKIP returns from the function it
// stands in, so inside a helper it would end only the helper.
#define REQUIRE_WMF() \
  if (!Wmf().Loaded) GTEST_SKIP() << "no qvwmf in " << RealDir();

using builders::AppendLittleEndian16;
using builders::AppendLittleEndian32;

// The underlying type matches the 16-bit function word that Record writes.
enum : uint16_t { STRETCHDIB = 0x0F43, DIBSTRETCHBLT = 0x0B41, DIBBITBLT = 0x0940, SETDIBTODEV = 0x0D33 };

// A bitmap: rows are given top first, each RowBytes long as stored (blue,
// green, red for 24 bits; and a spare byte for 32), and stored bottom-up
// unless topDown.
struct DibShape {
  int32_t Width = 5, Height = 3, Bits = 8;
  bool TopDown = false;
  // With ColorsUsed at 0 the depth sets the number of colours, so an 8-bit bitmap has 256 entries.
  // HeaderSize is the value written into the header, which may differ from the bytes that follow
  // it.
  uint32_t Compression = 0, ColorsUsed = 0, HeaderSize = 40;
  uint16_t Planes = 1;
  std::string Palette;  // 4 bytes an entry
  std::string Rows;     // top first, unpadded
  // The product is taken in 64 bits so that an extreme width cannot overflow it. Seven pixels of 4
  // bits are 28 bits, which round up to 4 bytes.
  uint32_t RowBytes() const { return uint32_t((uint64_t(Width) * Bits + 7) / 8); }
  // Stored rows are padded to a multiple of 4 bytes: three pixels of 24 bits take 9 bytes and a
  // stride of 12.
  uint32_t Stride() const { return uint32_t((uint64_t(Width) * Bits + 31) / 32 * 4); }
};

// The header, palette and padded rows are joined without checking that they agree, so a test can
// describe a bitmap that contradicts itself. Rows must hold Height rows of RowBytes each, because
// substr throws when a row would start past the end.
std::string Dib(const DibShape& d) {
  std::string s;
  AppendLittleEndian32(&s, d.HeaderSize);
  AppendLittleEndian32(&s, uint32_t(d.Width));
  // A negative height is how a bitmap header says that its rows are stored top first.
  AppendLittleEndian32(&s, uint32_t(d.TopDown ? -d.Height : d.Height));
  AppendLittleEndian16(&s, d.Planes);
  AppendLittleEndian16(&s, uint16_t(d.Bits));
  AppendLittleEndian32(&s, d.Compression);
  AppendLittleEndian32(&s, 0);
  AppendLittleEndian32(&s, 2835), AppendLittleEndian32(&s, 2835);
  AppendLittleEndian32(&s, d.ColorsUsed);
  AppendLittleEndian32(&s, 0);
  // The fields above already fill 40 bytes. A smaller HeaderSize is only claimed, not acted on,
  // and a larger one is filled up with zeros.
  s.resize(d.HeaderSize < 40 ? 40 : d.HeaderSize, '\0');
  s += d.Palette;
  for (int32_t r = 0; r < d.Height; ++r) {
    // The loop counts rows in file order. For a bottom-up bitmap of height 3, the first row
    // written is therefore row 2 of Rows.
    int32_t stored = d.TopDown ? r : d.Height - 1 - r;
    std::string row = d.Rows.substr(size_t(stored) * d.RowBytes(), d.RowBytes());
    row.resize(d.Stride(), '\0');
    s += row;
  }
  return s;
}

std::string Record(uint16_t function, const std::string& params) {
  std::string s;
  // The size counts 16-bit words and includes its own four bytes and the two of the function word.
  // An empty record is 3 words, and the added 1 rounds an odd length up.
  AppendLittleEndian32(&s, uint32_t((6 + params.size() + 1) / 2));
  AppendLittleEndian16(&s, function);
  s += params;
  // The padding byte keeps the real length equal to the word count, or the next record would be
  // looked for one byte too far on.
  if (s.size() % 2) s.push_back('\0');
  return s;
}

// The fixed parameters of each raster record, colour usage 0 where it has one.
std::string RasterRecord(uint16_t function, const std::string& dib, uint16_t usage = 0) {
  std::string p;
  // The parameters ahead of the bitmap take 22, 20, 16 and 18 bytes in the order of the cases, so
  // each function puts the bitmap at a different offset. The usage argument reaches the file only
  // for STRETCHDIB and SETDIBTODEV.
  switch (function) {
    case STRETCHDIB:
      AppendLittleEndian32(&p, 0x00CC0020), AppendLittleEndian16(&p, usage);
      for (int i = 0; i < 8; ++i) AppendLittleEndian16(&p, 7);
      break;
    case DIBSTRETCHBLT:
      AppendLittleEndian32(&p, 0x00CC0020);
      for (int i = 0; i < 8; ++i) AppendLittleEndian16(&p, 7);
      break;
    case DIBBITBLT:
      AppendLittleEndian32(&p, 0x00CC0020);
      for (int i = 0; i < 6; ++i) AppendLittleEndian16(&p, 7);
      break;
    case SETDIBTODEV:
      AppendLittleEndian16(&p, usage);
      for (int i = 0; i < 8; ++i) AppendLittleEndian16(&p, 7);
      break;
  }
  return Record(function, p + dib);
}

// The optional placeable header comes first, then the 18-byte metafile header and the records.
// Passing endRecord as false leaves the ending to the caller, as the cases with a broken last
// record need.
std::string Metafile(const std::string& records, bool placeable = false, bool endRecord = true) {
  std::string s;
  if (placeable) {
    AppendLittleEndian32(&s, 0x9AC6CDD7u);
    // The placeable header is 22 bytes long, and everything after its key stays zero.
    s.resize(22, '\0');
  }
  std::string body = records + (endRecord ? Record(0, "") : "");
  AppendLittleEndian16(&s, 1), AppendLittleEndian16(&s, 9), AppendLittleEndian16(&s, 0x0300);
  // This size is in words too, and it leaves out the placeable header: it covers the 18 bytes of
  // this header and the records.
  AppendLittleEndian32(&s, uint32_t((18 + body.size()) / 2));
  AppendLittleEndian16(&s, 0), AppendLittleEndian32(&s, 0), AppendLittleEndian16(&s, 0);
  return s + body;
}

// These two records of 10 bytes each draw nothing. Placed ahead of a bitmap, they make the reader
// walk to it instead of finding it as the first record.
std::string VectorRecords() {
  std::string window;
  AppendLittleEndian16(&window, 48), AppendLittleEndian16(&window, 64);
  return Record(0x020B, std::string(4, '\0')) + Record(0x020C, window);
}

// Distinct bytes, so a row from the wrong place shows.
std::string Pixels(size_t count, uint8_t seed) {
  std::string s(count, '\0');
  // Multiples of 37 repeat after 256 bytes, and the i / 7 term breaks that cycle: byte 256 differs
  // from byte 0 by 36.
  for (size_t i = 0; i < count; ++i) s[i] = char(i * 37 + seed * 11 + i / 7);
  return s;
}

std::string GreyPalette(int32_t entries) {
  std::string s;
  // The three components grow at different rates, so swapped ones show: entry 1 is 3, 5, 7. The
  // fourth byte is nonzero to reveal a reader that copies it into the host's palette.
  for (int32_t i = 0; i < entries; ++i) s += std::string{char(i * 3), char(i * 5), char(i * 7), '\x55'};
  return s;
}

DibShape Shape(int32_t bits, int32_t width, int32_t height, bool topDown) {
  DibShape d;
  d.Bits = bits, d.Width = width, d.Height = height, d.TopDown = topDown;
  // A full palette is made only for indexed depths; above 8 bits the pixels follow the header
  // directly.
  if (bits <= 8) d.Palette = GreyPalette(1 << bits);
  // The seed depends on depth and width, so bitmaps of different shapes also tend to differ in
  // content.
  d.Rows = Pixels(size_t(d.RowBytes()) * height, uint8_t(bits + width));
  return d;
}

// The host's row for a stored row: as stored for indexed pixels, three
// components in the order the bitmap asks for above 8 bits.
std::string HostRow(const DibShape& d, const std::string& stored, int32_t order) {
  if (d.Bits <= 8) return stored;
  std::string row;
  // A pixel takes 3 bytes at 24 bits and 4 at 32. Only the first three are used, which drops the
  // spare byte.
  size_t step = size_t(d.Bits / 8);
  for (int32_t x = 0; x < d.Width; ++x) {
    const char* p = stored.data() + x * step;
    row += order == 1 ? std::string{p[2], p[1], p[0]} : std::string{p[0], p[1], p[2]};
  }
  return row;
}

// The record is held by value because the Host that filled it is gone once Describe returns.
struct Described {
  int32_t Status;
  FileInfoRecord Info;
};

Described Describe(const std::string& bytes) {
  std::string path = WriteFile("preview.wmf", bytes);
  Host host;
  // The host calls the sibling directly here, without the filter in between.
  host.Filter = Wmf().Calls;
  Described d;
  d.Status = host.Describe(path);
  d.Info = host.Info;
  return d;
}

TEST(WmfSibling, EveryDepthAndRowOrderIsDescribedAndLoadedTopRowFirst) {
  REQUIRE_WMF();
  const uint16_t functions[] = {STRETCHDIB, DIBSTRETCHBLT, DIBBITBLT, SETDIBTODEV};
  int serial = 0;
  // Depth, row order and colour order are fully crossed, which makes 30 rounds. The record type,
  // the size and the placeable header vary with the serial number instead, to keep the count down.
  for (int32_t bits : {1, 4, 8, 24, 32})
    for (bool topDown : {false, true})
      for (int32_t order : {0, 1, 9}) {
        ++serial;
        uint16_t function = functions[serial % 4];
        // Widths run from 5 to 11 and heights from 1 to 4, so rows with and without padding both
        // occur.
        DibShape d = Shape(bits, 5 + serial % 7, 1 + serial % 4, topDown);
        std::string file = Metafile(VectorRecords() + RasterRecord(function, Dib(d)), serial % 2 == 0);
        SCOPED_TRACE(std::to_string(bits) + " bits, " + (topDown ? "top-down" : "bottom-up") + ", order " +
                     std::to_string(order) + ", record " + std::to_string(function));
        KernelGuard guard;
        std::string path = WriteFile("depth.wmf", file);
        Host host;
        host.Filter = Wmf().Calls;
        ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
        host.CloseFile();
        // The sibling drops the spare byte of 32-bit pixels, so the host is told 24.
        int32_t hostBits = bits == 32 ? 24 : bits;
        EXPECT_EQ(host.Info.Width, d.Width);
        EXPECT_EQ(host.Info.Height, d.Height);
        EXPECT_EQ(host.Info.BitsPerPixel, hostBits);
        // The size counts padded rows. Ten pixels of 24 bits are 240 bits, so a row takes 32 bytes
        // and four rows take 128.
        EXPECT_EQ(host.Info.ImageSize, uint32_t((d.Width * hostBits + 31) / 32 * 4 * d.Height));
        EXPECT_EQ(Compression(host.Info), "None");
        host.Bitmap.ColorOrder = order;
        ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
        ExpectRowOrder(host.Rows, d.Height);
        EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT);
        // Only order 1 is honoured as asked. The request for 9 is answered with 0, and the rows
        // below are checked against the order answered.
        EXPECT_EQ(host.Bitmap.ColorOrder, order == 1 ? 1 : 0);
        EXPECT_EQ(host.Bitmap.Width, d.Width);
        EXPECT_EQ(host.Bitmap.BitsPerPixel, hostBits);
        // The comparison stops at the last byte that holds pixels, so the content of the row
        // padding is not tested.
        uint32_t hostRowBytes = uint32_t((d.Width * hostBits + 7) / 8);
        // The second condition avoids indexing past the delivered rows when there are too few of
        // them.
        for (int32_t y = 0; y < d.Height && y < int32_t(host.Rows.size()); ++y) {
          // Rows is top first whichever way the file stores it, so the same expectation serves
          // both row orders.
          std::string stored = d.Rows.substr(size_t(y) * d.RowBytes(), d.RowBytes());
          EXPECT_EQ(host.Rows[y].Bytes.substr(0, hostRowBytes), HostRow(d, stored, host.Bitmap.ColorOrder)) << y;
        }
        if (bits <= 8) {
          // Fewer entries would make the reads below meaningless, so this is an ASSERT. Entry 1,
          // stored as 3, 5, 7, has to arrive as 0x070503.
          ASSERT_EQ(host.Bitmap.ColorCount, 1 << bits);
          for (int32_t i = 0; i < (1 << bits); ++i)
            EXPECT_EQ(host.Bitmap.Palette[i],
                      uint32_t(i * 3 & 0xFF) | uint32_t(i * 5 & 0xFF) << 8 | uint32_t(i * 7 & 0xFF) << 16)
                << "entry " << i << ": the spare byte is not taken";
        }
      }
}

TEST(WmfSibling, ThePalettesShorterThanTheDepthGiveOnlyTheirEntries) {
  REQUIRE_WMF();
  DibShape d = Shape(8, 4, 2, false);
  d.ColorsUsed = 3;
  // The palette has to shrink together with ColorsUsed, because the pixels begin right after the
  // entries that the header announces.
  d.Palette = GreyPalette(3);
  std::string path = WriteFile("short.wmf", Metafile(RasterRecord(STRETCHDIB, Dib(d))));
  Host host;
  host.Filter = Wmf().Calls;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
  EXPECT_EQ(host.Bitmap.ColorCount, 3);
  // The pixels hold indices beyond the three entries, the first being 132, and they have to arrive
  // unchanged.
  EXPECT_EQ(Picture(host.Rows, 4), d.Rows);
}

// The bitmap is the preview only when nothing else draws: records that set
// state are walked over, anything that draws refuses the metafile, and what
// follows the end record is not part of it.
TEST(WmfSibling, OnlyAMetafileThatDrawsNothingButItsBitmapIsShown) {
  REQUIRE_WMF();
  DibShape d = Shape(8, 3, 2, false), other = Shape(24, 6, 4, true);
  std::string noBitmap;  // a bit-block transfer with a brush only: (0x09 + 3) words
  AppendLittleEndian32(&noBitmap, 0x00F00021);
  for (int i = 0; i < 7; ++i) AppendLittleEndian16(&noBitmap, 1);
  std::string brushOnly = Record(DIBBITBLT, noBitmap);
  // Six bytes of record head, four of operation and fourteen of parameters make 24 bytes, or 12
  // words. The record has the same function as the one with the bitmap, so its size has to tell
  // them apart.
  ASSERT_EQ(brushOnly.size(), 24u);
  const std::string bitmap = RasterRecord(DIBBITBLT, Dib(d));
  const std::string state =
      Record(0x001E, "") + Record(0x0107, std::string(2, '\3')) + Record(0x0127, std::string(2, '\xFF'));
  const std::string line = Record(0x0213, std::string(4, '\0'));       // LineTo
  const std::string rectangle = Record(0x041B, std::string(8, '\0'));  // Rectangle
  const std::string text = Record(0x0A32, std::string(12, 'a'));       // ExtTextOut
  // In the last case Metafile adds a second end record after the line. The reader has to stop at
  // the first one.
  const struct {
    const char* Name;
    std::string Records;
    bool Shown;
  } cases[] = {
      {"state around the bitmap", VectorRecords() + state + bitmap + state, true},
      {"a brush-only transfer", brushOnly + bitmap, false},
      {"a second bitmap", bitmap + RasterRecord(STRETCHDIB, Dib(other)), false},
      {"a line after it", bitmap + line, false},
      {"a rectangle before it", rectangle + bitmap, false},
      {"text over it", bitmap + text, false},
      {"a line after the end record", bitmap + Record(0, "") + line, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    std::string path = WriteFile("drawn.wmf", Metafile(c.Records));
    Host host;
    host.Filter = Wmf().Calls;
    // The same refusal has two faces: describing answers STATUS_FAILURE, while loading answers
    // STATUS_FILE_FORMAT.
    ASSERT_EQ(host.Describe(path), c.Shown ? STATUS_SUCCESS : STATUS_FAILURE);
    host.CloseFile();
    if (!c.Shown) {
      EXPECT_EQ(host.Load(path), STATUS_FILE_FORMAT);
      EXPECT_TRUE(host.Rows.empty());
      continue;
    }
    EXPECT_EQ(host.Info.Width, 3);
    ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
    EXPECT_EQ(Picture(host.Rows, 3), d.Rows);
  }
}

TEST(WmfSibling, TheSamplePreviewMatchesItsPlainRasterThroughTheFilter) {
  REQUIRE_WMF();
  std::string sample = ReadFile(SampleFile("bin_writer_wmf.eps"));
  if (sample.empty()) GTEST_SKIP() << "no samples";
  int32_t width = 0, height = 0;
  // The raster written out in the sample itself is the reference for both routes below, at one
  // byte per pixel.
  std::string plain = PlainRaster(sample, &width, &height);
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  ASSERT_EQ(plain.size(), 64u * 48u);
  // The preview alone, with its placeable header, straight to the sibling.
  {
    KernelGuard guard;
    std::string path = WriteFile("sample.wmf", Section(sample, BinaryEps::WMF_OFFSET));
    Host host;
    host.Filter = Wmf().Calls;
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    host.CloseFile();
    // A row of 64 bytes is already a multiple of 4, so no padding enters the size.
    EXPECT_EQ(host.Info.ImageSize, 64u * 48u);
    ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
    EXPECT_EQ(Picture(host.Rows, 64), plain);
  }
  // The whole file through the filter, its PostScript sibling absent: the
  // section view hands the sibling the preview.
  Plugins plugins("absent", "absent", "real");
  // The guard is created after the plugins and destroyed before them, so their set-up and removal
  // lie outside it.
  KernelGuard guard;
  std::string path = SampleFile("bin_writer_wmf.eps");
  Host host;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  EXPECT_EQ(host.Info.Format, FORMAT_EPS_WMF_PREVIEW);
  EXPECT_EQ(host.Info.Width, 64);
  EXPECT_EQ(host.Info.Height, 48);
  EXPECT_EQ(host.Info.BitsPerPixel, 8);
  EXPECT_EQ(Compression(host.Info), "None");
  ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
  ExpectRowOrder(host.Rows, 48);
  EXPECT_EQ(Picture(host.Rows, 64), plain);
  EXPECT_EQ(host.Bitmap.ColorCount, 256);
}

TEST(WmfSibling, MetafilesWithoutAnUsableBitmapAreRefusedCleanly) {
  REQUIRE_WMF();
  DibShape good = Shape(8, 4, 2, false);
  // The shape is taken by value, so building a file never changes the variants declared below.
  auto with = [](DibShape d) { return Metafile(RasterRecord(STRETCHDIB, Dib(d))); };
  // Each variant starts from a bitmap that would be accepted and spoils one property, so a refusal
  // can be traced to that property.
  DibShape rle = good, core = good, planes = good, bits16 = Shape(16, 4, 2, false), noWidth = good, noHeight = good,
           manyColors = good, wide = good, tall = good;
  rle.Compression = 1;
  // The header claims 12 bytes while Dib still writes 40.
  core.HeaderSize = 12;
  planes.Planes = 2;
  noWidth.Width = 0;
  noHeight.Height = 0;
  noHeight.Rows.clear();
  // At 4 bytes an entry the table would take exactly 2^32 bytes, which wraps to 0 in 32-bit
  // arithmetic and would then seem to fit.
  manyColors.ColorsUsed = 0x40000000;
  wide.Width = 0x7FFFFFFF;
  wide.Rows.clear();
  wide.Height = 0;
  std::string wideDib = Dib(good), tallDib = Dib(good), lastByte = Dib(good);
  // Width lies at offset 4 and height at offset 8. They are patched in the finished bytes, since
  // Dib would otherwise have to build rows of that size.
  std::memcpy(&wideDib[4], "\xFF\xFF\xFF\x7F", 4);
  // This value has no positive counterpart in 32 bits, so simply negating it to get a row count
  // does not work.
  std::memcpy(&tallDib[8], "\x00\x00\x00\x80", 4);  // the most negative height
  lastByte.pop_back(), lastByte.pop_back();         // two bytes short of the last row
  // A reader that advances by the stated size would stay on this record for ever, so a size of 0
  // has to end the walk.
  std::string zeroSize = std::string("\0\0\0\0\x43\x0F", 6) + Dib(good);
  std::string pastEnd = RasterRecord(STRETCHDIB, Dib(good));
  // The size field counts words, so adding 2 claims four more bytes: 1104 instead of the 1100
  // present. The case leaves out the end record, which would otherwise supply those bytes.
  pastEnd[0] = char(pastEnd[0] + 2);
  std::string header = Metafile(VectorRecords());
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"empty", ""},
      {"not a metafile", "GIF89a and more bytes after it"},
      {"vector records only", Metafile(VectorRecords())},
      {"the end record before the bitmap", Metafile(Record(0, "") + RasterRecord(STRETCHDIB, Dib(good)), false, false)},
      {"run-length compression", with(rle)},
      {"a core header", with(core)},
      {"two planes", with(planes)},
      {"16 bits", with(bits16)},
      {"width 0", with(noWidth)},
      {"height 0", with(noHeight)},
      {"a colour table past the record", with(manyColors)},
      {"a huge width in a tiny record", Metafile(RasterRecord(STRETCHDIB, wideDib))},
      {"the most negative height", Metafile(RasterRecord(STRETCHDIB, tallDib))},
      {"rows short of the record", Metafile(RasterRecord(STRETCHDIB, lastByte))},
      {"palette indices into a logical palette", Metafile(RasterRecord(STRETCHDIB, Dib(good), 1))},
      {"palette indices, set to the device", Metafile(RasterRecord(SETDIBTODEV, Dib(good), 1))},
      {"a record of size 0", Metafile(zeroSize, false, false)},
      {"a record past the end", Metafile(pastEnd, false, false)},
      {"header words not 9", header.substr(0, 2) + "\x0A" + header.substr(3)},
      {"a placeable key and nothing else", std::string("\xD7\xCD\xC6\x9A", 4) + std::string(18, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    KernelGuard guard;
    Described d = Describe(c.Bytes);
    EXPECT_NE(d.Status, STATUS_SUCCESS);
    Host host;
    host.Filter = Wmf().Calls;
    // The sibling answers with 0 or 1 in this field, so 7 shows whether a refused load touched the
    // bitmap record.
    host.Bitmap.ColorOrder = 7;
    int32_t status = host.Load(WriteFile("preview.wmf", c.Bytes));
    // Either status is accepted, as a damaged file may fail on its content or on a read that comes
    // up short.
    EXPECT_TRUE(status == STATUS_FILE_FORMAT || status == STATUS_FILE_READ) << status;
    EXPECT_TRUE(host.Rows.empty());
    EXPECT_EQ(host.Bitmap.Pixels, nullptr);
    EXPECT_EQ(host.Bitmap.ColorOrder, 7);
  }
}

TEST(WmfSibling, EveryTruncationBeforeTheBitmapEndsIsRefused) {
  REQUIRE_WMF();
  DibShape d = Shape(4, 7, 3, false);
  std::string full = Metafile(VectorRecords() + RasterRecord(STRETCHDIB, Dib(d)), true);
  // An end record is 6 bytes, and the file is 210 bytes long, so the bitmap ends at 204.
  size_t bitmapEnd = full.size() - 6;  // the end record may go
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    KernelGuard guard;
    Described described = Describe(full.substr(0, n));
    // The test works in both directions: lengths 0 to 203 have to be refused, and 204 to 209 have
    // to be described although the end record is cut or gone.
    EXPECT_EQ(described.Status == STATUS_SUCCESS, n >= bitmapEnd);
  }
}

TEST(WmfSibling, AHugeSectionInATinyFileIsRefusedWithoutItsSizeAllocated) {
  REQUIRE_WMF();
  DibShape d = Shape(8, 4, 2, false);
  BinaryEps eps;
  eps.Wmf = Metafile(RasterRecord(STRETCHDIB, Dib(d)));
  // The section claims nearly 2 GiB, while the file holds little more than the small metafile.
  std::string path = WriteFile("huge.eps", SetField(eps.Bytes(), BinaryEps::WMF_LENGTH, 0x7FFFFFF0u));
  Plugins plugins("absent", "absent", "real");
  KernelGuard guard;
  // Resetting the peak after the file is built limits the measurement to the Describe below, which
  // has to stay under 1 MiB.
  QvDiagResetPeak();
  Host host;
  EXPECT_EQ(host.Describe(path), STATUS_FAILURE);
  EXPECT_LT(QvDiagPeakBytes(), uint64_t(1) << 20);
}

TEST(WmfSibling, RowCallbackAnswersEndTheLoad) {
  REQUIRE_WMF();
  DibShape d = Shape(24, 3, 5, false);
  std::string path = WriteFile("rows.wmf", Metafile(RasterRecord(DIBSTRETCHBLT, Dib(d))));
  KernelGuard guard;
  Host host;
  host.Filter = Wmf().Calls;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  // Rows count from 0, so the third one is answered with -42. That number has to come back as the
  // result of the load.
  host.RowFailAt = 2;
  host.RowFailResult = -42;
  EXPECT_EQ(host.Load(path), -42);
  // The refused row is itself recorded, hence 3. The remaining two of the five are not delivered.
  EXPECT_EQ(host.Rows.size(), 3u);
}

TEST(WmfSibling, EveryFailingKernelCallOfALoadIsAnsweredCleanly) {
  REQUIRE_WMF();
  DibShape d = Shape(8, 6, 4, true);
  std::string path = WriteFile("sweep.wmf", Metafile(VectorRecords() + RasterRecord(STRETCHDIB, Dib(d)), true));
  // The set lists the results a load may give while kernel calls fail; success belongs to it as
  // well.
  SweepLoad(Wmf().Calls, path, 6, 4, {STATUS_SUCCESS, STATUS_NO_MEMORY, STATUS_FILE_OPEN, STATUS_FILE_READ});
}

}  // namespace
