// The hex raster loader through fltLoad: rows, flags, palettes and bitmap
// set-up for every depth, read buffer sizes down to one byte, the end of the
// sample data, the rescan's failures, and every kernel call failing in turn.
#include <cstring>

#include "plain_eps.h"
#include "hex_raster.h"
#include "testhost.h"

using namespace testhost;

namespace {

const std::string kSource = " {currentfile picstr readhexstring pop} ";

uint32_t RowBytes(int32_t bits, uint32_t width) {
  return bits == 1 ? (width + 7) / 8 : bits == 4 ? (width + 1) / 2 : width * uint32_t(bits / 8);
}

// A plain file with one image line for the depth and its rows as hex text.
std::string DepthFile(int32_t bits, uint32_t width, uint32_t height, const std::string& pixels) {
  std::string head = "%!PS-Adobe-3.0 EPSF-3.0\r\n" + std::to_string(width) + " " + std::to_string(height) + " ";
  std::string matrix = " [1 0 0 1 0 0]" + kSource;
  if (bits == 24 || bits == 32)
    head += "8" + matrix + "false " + std::to_string(bits / 8) + " colorimage\r\n";
  else
    head += std::to_string(bits) + matrix + "image\r\n";
  return head + plain::HexRows(pixels, RowBytes(bits, width));
}

std::vector<std::string> SplitRows(const std::string& pixels, uint32_t rowBytes) {
  std::vector<std::string> rows;
  for (size_t at = 0; rowBytes > 0 && at + rowBytes <= pixels.size(); at += rowBytes)
    rows.push_back(pixels.substr(at, rowBytes));
  return rows;
}

uint32_t RowFlags(size_t index, size_t count) { return RowFlagsFor(int32_t(index), int32_t(count)); }

// Describes and loads text; the host keeps the records for inspection.
int32_t DescribeAndLoad(Host* host, const std::string& text, uint32_t readBufferSize = 65536) {
  std::string path = WriteFile("load.eps", text);
  int32_t described = host->Describe(path);
  host->CloseFile();
  EXPECT_EQ(described, STATUS_SUCCESS);
  return host->Load(path, readBufferSize);
}

void ExpectRows(const Host& host, const std::vector<std::string>& rows, const std::string& context) {
  ASSERT_EQ(host.Rows.size(), rows.size()) << context;
  for (size_t i = 0; i < rows.size(); ++i) {
    const RowCall& call = host.Rows[i];
    EXPECT_EQ(call.Index, int32_t(i)) << context;
    EXPECT_EQ(call.Flags, RowFlags(i, rows.size())) << context << " row " << i;
    EXPECT_EQ(call.Count, 1) << context;
    EXPECT_EQ(call.UserData, reinterpret_cast<uintptr_t>(&host)) << context;
    EXPECT_EQ(call.Info, &host.Info) << context;
    EXPECT_EQ(call.Bitmap, &host.Bitmap) << context;
    EXPECT_EQ(call.Bytes.substr(0, rows[i].size()), rows[i]) << context << " row " << i;
  }
}

TEST(HexRaster, WriterLayoutAtEveryBufferSize) {
  const struct { uint32_t Width, Height; } sizes[] = {{100, 50}, {60, 3}, {61, 3}, {120, 2}, {1, 1}, {7, 2}};
  const uint32_t buffers[] = {65536, 1, 2, 3, 119, 120, 121, 122, 4093};
  for (const auto& size : sizes) {
    std::string pixels = plain::Pixels(size.Width, size.Height);
    std::string text = plain::WriterFile(size.Width, size.Height, pixels);
    for (uint32_t buffer : buffers) {
      KernelGuard guard;
      Host host;
      std::string context =
          std::to_string(size.Width) + "x" + std::to_string(size.Height) + " buffer " + std::to_string(buffer);
      EXPECT_EQ(DescribeAndLoad(&host, text, buffer), STATUS_SUCCESS) << context;
      ExpectRows(host, SplitRows(pixels, size.Width), context);
      EXPECT_EQ(host.Bitmap.Width, int32_t(size.Width)) << context;
      EXPECT_EQ(host.Bitmap.Height, int32_t(size.Height)) << context;
      EXPECT_EQ(host.Bitmap.BitsPerPixel, 8) << context;
      EXPECT_EQ(host.Bitmap.ColorCount, 256) << context;
      EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT) << context;
    }
  }
}

TEST(HexRaster, ReadsWhatTheWriterWrote) {
  KernelGuard guard;
  Host writer;
  std::string pixels = plain::Pixels(100, 50);
  std::string path = ScratchDir() + "/written.eps";
  ASSERT_EQ(writer.Save(path, 100, 50, pixels), STATUS_SUCCESS);
  EXPECT_EQ(ReadFile(path), plain::WriterFile(100, 50, pixels)) << "the writer's layout changed";
  Host host;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  EXPECT_EQ(host.Load(path), STATUS_SUCCESS);
  ExpectRows(host, SplitRows(pixels, 100), "written");
}

// Besides the host's bitmap a load holds the read buffer and one row; the
// rescan's buffers are gone before they are allocated.
TEST(HexRaster, HoldsOneBufferAndOneRow) {
  KernelGuard guard;
  const uint32_t width = 1000, height = 200, buffer = 4096;
  std::string path = WriteFile("peak.eps", plain::WriterFile(width, height, plain::Pixels(width, height)));
  Host host;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  uint64_t live = QvDiagLiveBytes();
  QvDiagResetPeak();
  ASSERT_EQ(host.Load(path, buffer), STATUS_SUCCESS);
  EXPECT_LE(QvDiagPeakBytes() - live, uint64_t(buffer) + width * 4 + 16);
}

TEST(HexRaster, DepthsPalettesAndRowLengths) {
  const struct {
    int32_t Bits;
    uint32_t Width;
    int32_t Greys;
    uint32_t LastGrey;  // palette entry Greys - 1 as blue, green, red, 0
  } depths[] = {{1, 10, 2, 0x00FFFFFF},    {1, 9, 2, 0x00FFFFFF}, {4, 5, 16, 0x00F0F0F0}, {4, 6, 16, 0x00F0F0F0},
                {8, 100, 256, 0x00FFFFFF}, {24, 7, 0, 0},         {32, 3, 0, 0}};
  for (const auto& d : depths) {
    KernelGuard guard;
    Host host;
    uint32_t rowBytes = RowBytes(d.Bits, d.Width);
    std::string pixels = plain::Pixels(rowBytes, 4);
    std::string context = std::to_string(d.Bits) + " bits, width " + std::to_string(d.Width);
    EXPECT_EQ(DescribeAndLoad(&host, DepthFile(d.Bits, d.Width, 4, pixels)), STATUS_SUCCESS) << context;
    EXPECT_EQ(host.Info.BitsPerPixel, d.Bits) << context;
    ExpectRows(host, SplitRows(pixels, rowBytes), context);
    EXPECT_EQ(host.Bitmap.BitsPerPixel, d.Bits) << context;
    EXPECT_EQ(host.Bitmap.ColorCount, d.Greys) << context;
    for (int32_t i = 0; i < d.Greys; ++i) {
      uint32_t grey = d.Bits == 1 ? 255u * uint32_t(i) : d.Bits == 4 ? 16u * uint32_t(i) : uint32_t(i);
      EXPECT_EQ(host.Bitmap.Palette[i], grey | grey << 8 | grey << 16) << context << " entry " << i;
    }
    if (d.Greys > 0) {
      EXPECT_EQ(host.Bitmap.Palette[d.Greys - 1], d.LastGrey) << context;
    }
    for (uint32_t i = uint32_t(d.Greys); i < PALETTE_ENTRIES; ++i) ASSERT_EQ(host.Bitmap.Palette[i], 0u) << context;
  }
}

TEST(HexRaster, UnsupportedDepthsLeaveTheBitmapAlone) {
  for (int32_t bits : {2, 16, 12}) {
    KernelGuard guard;
    Host host;
    host.Bitmap.ColorOrder = 5;
    std::string text = "%!PS\r\n4 4 " + std::to_string(bits) + " [4 0 0 4 0 0]" + kSource + "image\r\n00000000\r\n";
    EXPECT_EQ(DescribeAndLoad(&host, text), STATUS_FILE_FORMAT) << bits;
    EXPECT_EQ(host.Bitmap.Pixels, nullptr) << bits;
    EXPECT_EQ(host.Bitmap.Width, 0) << bits;
    EXPECT_EQ(host.Bitmap.ViewPerspective, 0) << bits;
    EXPECT_EQ(host.Bitmap.ColorOrder, 5) << bits;
    EXPECT_TRUE(host.Rows.empty()) << bits;
  }
}

struct DecodeCase {
  const char* Name;
  std::string Text;
  uint32_t RowLength;
  std::string Bytes;
};

TEST(HexRaster, DecodeHexRowDigitsAndSkips) {
  KernelGuard guard;
  const DecodeCase cases[] = {
      {"mixed case across a line break", "0a Ff\r\n12", 3, "\x0A\xFF\x12"},
      {"halves split by skipped bytes", "A \r\n \r\n5", 1, "\xA5"},
      {"other bytes are the digit 0", "1\tG2zz", 3, std::string("\x10\x02\x00", 3)},
      {"digits beside letters past F", "9gG9", 2, std::string("\x90\x09", 2)},
      {"all sixteen values", "0123456789ABCDEFabcdef", 11, "\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF"},
  };
  for (const DecodeCase& c : cases) {
    for (uint32_t size : {1u, 2u, 3u, 64u}) {
      std::string path = WriteFile("digits.txt", c.Text);
      int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
      std::vector<uint8_t> buffer(size);
      HexReader reader = {handle, buffer.data(), 0, size, 0, false};
      std::string row(c.RowLength + 4, '\x77');
      EXPECT_EQ(DecodeHexRow(&reader, c.RowLength, reinterpret_cast<uint8_t*>(&row[0])), STATUS_SUCCESS) << c.Name;
      EXPECT_EQ(row.substr(0, c.RowLength), c.Bytes) << c.Name << " buffer " << size;
      EXPECT_EQ(row.substr(c.RowLength), std::string(4, '\x77')) << c.Name << " wrote past the row";
      FileClose(handle);
    }
  }
  // Nothing to do, nothing read.
  uint8_t byte = 0x33;
  HexReader idle = {FILE_INVALID_HANDLE, &byte, 0, 1, 0, false};
  EXPECT_EQ(DecodeHexRow(nullptr, 1, &byte), STATUS_SUCCESS);
  EXPECT_EQ(DecodeHexRow(&idle, 1, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(DecodeHexRow(&idle, 0, &byte), STATUS_SUCCESS);
  EXPECT_EQ(byte, 0x33);
  EXPECT_EQ(idle.Position, 0u);
}

// The one-byte-at-a-time reading of the sample text, for comparison with
// the decoder's bulk paths.
std::string ReferenceDecode(const std::string& text, size_t bytes) {
  std::string out(bytes, '\0');
  size_t k = 0;
  for (size_t i = 0; i < text.size() && k < 2 * bytes; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\r' || c == '\n') continue;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 55 : c >= 'a' && c <= 'f' ? c - 87 : 0;
    if (k % 2 == 0)
      out[k / 2] = char(v << 4);
    else
      out[k / 2] = char(out[k / 2] | v);
    ++k;
  }
  return out;
}

TEST(HexRaster, BulkDecodingMatchesByteByByte) {
  KernelGuard guard;
  // Long runs of digits, broken now and then by the bytes on either side of
  // the digit and letter ranges, blanks and bytes with the high bit set.
  const std::string digits = "0123456789abcdefABCDEF";
  const std::string others = std::string("/:@G`g\t\r\n \x80\xFF\x00", 14);
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string text;
  while (text.size() < 20000) {
    if (next() % 23 == 0)
      text += others[next() % others.size()];
    else
      text += digits[next() % digits.size()];
  }
  const size_t rowLength = 37;
  size_t total = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\r' && text[i] != '\n') ++total;
  const size_t rows = total / 2 / rowLength;
  std::string expected = ReferenceDecode(text, rows * rowLength);
  std::string path = WriteFile("bulk.txt", text);
  for (uint32_t size : {1u, 7u, 8u, 9u, 61u, 4096u, 65536u}) {
    int32_t handle = FileOpen(U16(path).c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    std::vector<uint8_t> buffer(size);
    HexReader reader = {handle, buffer.data(), 0, size, 0, false};
    std::string decoded;
    std::vector<uint8_t> row(rowLength);
    for (size_t r = 0; r < rows; ++r) {
      ASSERT_EQ(DecodeHexRow(&reader, rowLength, row.data()), STATUS_SUCCESS) << "buffer " << size;
      decoded.append(reinterpret_cast<char*>(row.data()), rowLength);
    }
    EXPECT_EQ(decoded, expected) << "buffer " << size;
    EXPECT_EQ(DecodeHexRow(&reader, rowLength, row.data()), STATUS_FILE_READ) << "buffer " << size;
    FileClose(handle);
  }
}

TEST(HexRaster, ColourOrderAndAllocatedBitmaps) {
  std::string pixels = plain::Pixels(100, 3);
  std::string text = plain::WriterFile(100, 3, pixels);
  for (int32_t order : {0, 1, 2, -1}) {
    KernelGuard guard;
    Host host;
    host.Bitmap.ColorOrder = order;
    EXPECT_EQ(DescribeAndLoad(&host, text), STATUS_SUCCESS);
    EXPECT_EQ(host.Bitmap.ColorOrder, order == 1 ? 1 : 0) << order;
  }
  {
    // An allocated bitmap keeps its geometry but still gets the palette,
    // the view and the colour order; rows are as wide as the wider record.
    KernelGuard guard;
    Host host;
    host.Bitmap.BitmapFlags = BITMAP_ALLOCATED;
    host.Bitmap.Width = 150;
    host.Bitmap.ColorOrder = 3;
    EXPECT_EQ(DescribeAndLoad(&host, text), STATUS_SUCCESS);
    EXPECT_EQ(host.Bitmap.Pixels, nullptr);
    EXPECT_EQ(host.Bitmap.Width, 150);
    EXPECT_EQ(host.Bitmap.ColorCount, 256);
    EXPECT_EQ(host.Bitmap.Palette[255], 0x00FFFFFFu);
    EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT);
    EXPECT_EQ(host.Bitmap.ColorOrder, 0);
    ExpectRows(host, SplitRows(pixels, 100), "allocated");
    for (const RowCall& call : host.Rows) EXPECT_EQ(call.Bytes.substr(100), std::string(50, '\0'));
  }
  {
    // Colour with a host palette count past the palette: at most 256 entries
    // are handed over, all of them the cleared palette.
    KernelGuard guard;
    Host host;
    host.Bitmap.BitmapFlags = BITMAP_ALLOCATED;
    host.Bitmap.ColorCount = 300;
    host.Bitmap.Palette[5] = 0x123456;
    std::string colour = plain::Pixels(21, 2);
    EXPECT_EQ(DescribeAndLoad(&host, DepthFile(24, 7, 2, colour)), STATUS_SUCCESS);
    EXPECT_EQ(host.Bitmap.ColorCount, 300);
    EXPECT_EQ(host.Bitmap.Palette[5], 0u);
    ExpectRows(host, SplitRows(colour, 21), "colour");
  }
}

TEST(HexRaster, RowCallbackEndsTheLoad) {
  std::string text = plain::WriterFile(100, 50, plain::Pixels(100, 50));
  for (int32_t result : {0, -42, 2}) {
    KernelGuard guard;
    Host host;
    host.RowFailAt = 3;
    host.RowFailResult = result;
    EXPECT_EQ(DescribeAndLoad(&host, text), result);
    EXPECT_EQ(host.Rows.size(), 4u);
  }
}

// Samples missing from the file: the rows the file holds, then
// STATUS_FILE_READ, never a row made of a buffer's old bytes.
TEST(HexRaster, EndOfTheSampleData) {
  const uint32_t width = 100, height = 6;
  std::string pixels = plain::Pixels(width, height);
  std::string prolog = plain::WriterProlog(width, height);
  std::string hex = plain::HexRows(pixels, width);
  const size_t rowText = hex.size() / height;  // 120 + 2 + 80 + 2 characters a row
  const struct {
    const char* Name;
    std::string Samples;
    size_t Rows;
    int32_t Status;
  } cases[] = {
      {"all rows and the trailer", hex + "%%Trailer\r\nshowpage\r\n", height, STATUS_SUCCESS},
      {"all rows and anything after", hex + "\x01\xFFgarbage that is not hex", height, STATUS_SUCCESS},
      {"all rows, nothing after", hex, height, STATUS_SUCCESS},
      {"all rows but the last digit", hex.substr(0, hex.size() - 3), height - 1, STATUS_FILE_READ},
      {"two rows and half a third", hex.substr(0, 2 * rowText + 61), 2, STATUS_FILE_READ},
      {"two rows and blanks", hex.substr(0, 2 * rowText) + std::string(5000, ' ') + "\r\n\r\n", 2, STATUS_FILE_READ},
      {"no samples", "", 0, STATUS_FILE_READ},
      {"only line breaks", "\r\n\r\n\n", 0, STATUS_FILE_READ},
  };
  std::vector<std::string> rows = SplitRows(pixels, width);
  for (const auto& c : cases) {
    for (uint32_t buffer : {1u, 64u, 65536u}) {
      KernelGuard guard;
      Host host;
      std::string context = std::string(c.Name) + ", buffer " + std::to_string(buffer);
      EXPECT_EQ(DescribeAndLoad(&host, prolog + c.Samples, buffer), c.Status) << context;
      ASSERT_EQ(host.Rows.size(), c.Rows) << context;
      for (size_t i = 0; i < c.Rows; ++i) EXPECT_EQ(host.Rows[i].Bytes, rows[i]) << context << " row " << i;
    }
  }
}

TEST(HexRaster, RefusesBadRequests) {
  KernelGuard guard;
  std::string path = WriteFile("request.eps", plain::WriterFile(4, 2, plain::Pixels(4, 2)));
  Host host;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  QvDiagResetCounts();
  EXPECT_EQ(host.Load(path, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(QvDiagCallCount(QV_OP_FILEOPEN), 0u);

  std::u16string name = U16(path);
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &host.Bitmap;
  request.RowCallback = host.Request.RowCallback;
  request.CallbackUserData = reinterpret_cast<uintptr_t>(&host);
  request.ReadBufferSize = 64;
  request.LoadFileInfo = &host.Info;
  ASSERT_NE(request.RowCallback, nullptr);
  FilterRequest missing = request;
  missing.Bitmap = nullptr;
  EXPECT_EQ(fltLoad(&missing), STATUS_INVALID_PARAMETER);
  missing = request;
  missing.RowCallback = nullptr;
  EXPECT_EQ(fltLoad(&missing), STATUS_INVALID_PARAMETER);
  missing = request;
  missing.FileName = nullptr;
  EXPECT_EQ(fltLoad(&missing), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(QvDiagCallCount(QV_OP_FILEOPEN), 0u);

  std::u16string absent = U16(ScratchDir() + "/absent.eps");
  missing = request;
  missing.FileName = absent.c_str();
  EXPECT_EQ(fltLoad(&missing), STATUS_FILE_OPEN);
  EXPECT_EQ(host.Bitmap.Pixels, nullptr);
  EXPECT_EQ(fltLoad(&request), STATUS_SUCCESS);
}

// Row buffers that cannot be had: the size is computed without wrapping and
// refused, with the file closed and the read buffer released.
TEST(HexRaster, RowBufferTooLargeForMemory) {
  std::string text = plain::WriterFile(4, 2, plain::Pixels(4, 2));
  for (int32_t width : {0x3FFFFFFC, 0x40000000, INT32_MAX}) {
    KernelGuard guard;
    Host host;
    host.Bitmap.BitmapFlags = BITMAP_ALLOCATED;
    host.Bitmap.Width = width;
    // 0x3FFFFFFC x 4 + 16 is 2^32, one past what a 32-bit count can ask for.
    EXPECT_EQ(DescribeAndLoad(&host, text), STATUS_NO_MEMORY) << width;
    EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT);
    EXPECT_TRUE(host.Rows.empty());
  }
}

// The rescan runs on a file that may have changed since fltInfo.
TEST(HexRaster, RescanThatDoesNotDescribe) {
  KernelGuard guard;
  std::string path = WriteFile("changed.eps", plain::WriterFile(4, 2, plain::Pixels(4, 2)));
  const struct {
    const char* Name;
    std::string Text;
  } changes[] = {
      {"no operator any more", "%!PS-Adobe-3.0\r\n4 2 8 [4 0 0 -2 0 2]\r\n"},
      {"an unresolved operand", "%!PS-Adobe-3.0\r\n4 h 8 [4 0 0 -2 0 2] x image\r\n00\r\n"},
      {"not PostScript", "GIF89a, thirty bytes or more of it\r\n"},
      {"too short", "%!PS\r\n"},
      {"a binary header", std::string("\xC5\xD0\xD3\xC6", 4) + std::string(40, '\0')},
  };
  for (const auto& c : changes) {
    Host host;
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    host.CloseFile();
    host.Bitmap.ColorOrder = 7;
    WriteFile("changed.eps", c.Text);
    EXPECT_EQ(host.Load(path), STATUS_FILE_FORMAT) << c.Name;
    EXPECT_EQ(host.Bitmap.Pixels, nullptr) << c.Name;
    EXPECT_EQ(host.Bitmap.ViewPerspective, 0) << c.Name;
    EXPECT_EQ(host.Bitmap.ColorOrder, 7) << c.Name;
    EXPECT_TRUE(host.Rows.empty()) << c.Name;
    WriteFile("changed.eps", plain::WriterFile(4, 2, plain::Pixels(4, 2)));
  }
  // A binary EPS that a record claims is format 16 is refused the same way.
  if (!SamplesDir().empty()) {
    Host host;
    host.Info.Format = FORMAT_EPS_RASTER;
    EXPECT_EQ(host.Load(SampleFile("bin_writer_tiff.eps")), STATUS_FILE_FORMAT);
    EXPECT_EQ(host.Bitmap.Pixels, nullptr);
  }
}

TEST(HexRaster, EveryAllocationFailingInTurn) {
  std::string pixels = plain::Pixels(100, 5);
  std::string path = WriteFile("alloc.eps", plain::WriterFile(100, 5, pixels));
  // The rescan's work buffer and definitions (as many as a describe makes),
  // then the read buffer and the row buffer: counted on a load that fails
  // nowhere.
  uint64_t rescan = 0, load = 0;
  {
    KernelGuard guard;
    Host host;
    QvDiagResetCounts();
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    rescan = QvDiagCallCount(QV_OP_MEMALLOC);
    host.CloseFile();
    QvDiagResetCounts();
    ASSERT_EQ(host.Load(path), STATUS_SUCCESS);
    load = QvDiagCallCount(QV_OP_MEMALLOC);
  }
  ASSERT_EQ(rescan + 2, load) << "the read buffer and the row buffer after the rescan's";
  for (uint64_t n = 1; n <= load + 1; ++n) {
    KernelGuard guard;
    Host host;
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    host.CloseFile();
    QvDiagSetFault(QV_OP_MEMALLOC, n, QV_FAULT_FAIL);
    int32_t status = host.Load(path);
    if (n <= rescan) {
      EXPECT_EQ(status, STATUS_NO_MEMORY) << n;
      EXPECT_EQ(host.Bitmap.ViewPerspective, 0) << "the rescan failed before the set-up, allocation " << n;
    } else if (n <= load) {
      EXPECT_EQ(status, STATUS_NO_MEMORY) << n;
      EXPECT_EQ(host.Bitmap.ViewPerspective, VIEW_TOP_LEFT) << n;
      EXPECT_TRUE(host.Rows.empty()) << n;
    } else {
      EXPECT_EQ(status, STATUS_SUCCESS);
      ExpectRows(host, SplitRows(pixels, 100), "no fault");
    }
  }
  KernelGuard guard;
  Host host;
  ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
  host.CloseFile();
  QvDiagSetFault(QV_OP_FILEOPEN, 1, QV_FAULT_FAIL);
  EXPECT_EQ(host.Load(path), STATUS_FILE_OPEN);
  EXPECT_EQ(host.Bitmap.ViewPerspective, 0);
}

TEST(HexRaster, EveryReadFailingInTurn) {
  std::string pixels = plain::Pixels(100, 5);
  std::string path = WriteFile("reads.eps", plain::WriterFile(100, 5, pixels));
  std::vector<std::string> rows = SplitRows(pixels, 100);
  for (uint32_t buffer : {64u, 65536u}) {
    uint64_t reads;
    {
      Host host;
      ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
      host.CloseFile();
      QvDiagResetCounts();
      ASSERT_EQ(host.Load(path, buffer), STATUS_SUCCESS);
      reads = QvDiagCallCount(QV_OP_FILEREAD);
    }
    for (QvFaultMode mode : {QV_FAULT_FAIL, QV_FAULT_SHORT}) {
      for (uint64_t n = 1; n <= reads; ++n) {
        KernelGuard guard;
        Host host;
        ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
        host.CloseFile();
        QvDiagSetFault(QV_OP_FILEREAD, n, mode);
        int32_t status = host.Load(path, buffer);
        std::string context = "read " + std::to_string(n) + " buffer " + std::to_string(buffer);
        EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_FILE_FORMAT || status == STATUS_FILE_READ)
            << context << ": " << status;
        // Whatever arrives is right: a prefix of the rows, all of them on success.
        ASSERT_LE(host.Rows.size(), rows.size()) << context;
        for (size_t i = 0; i < host.Rows.size(); ++i) EXPECT_EQ(host.Rows[i].Bytes, rows[i]) << context;
        if (status == STATUS_SUCCESS) {
          EXPECT_EQ(host.Rows.size(), rows.size()) << context;
        }
        if (status == STATUS_FILE_FORMAT) {
          EXPECT_EQ(host.Bitmap.ViewPerspective, 0) << context;
        }
      }
    }
  }
}

// Files from other tools loaded as format 16 whatever fltInfo said: each
// is refused with STATUS_FILE_FORMAT and nothing left behind.
TEST(HexRaster, SamplesLoadedAsRaster) {
  if (SamplesDir().empty()) GTEST_SKIP() << "no samples in tests/data";
  for (const char* name : {"pnmtops_grey.eps", "pnmtops_rgb.eps", "pnmtops_1bit.eps", "pil_grey.eps", "pil_rgb.eps",
                           "im_eps_grey.eps", "im_ept_grey.eps", "bin_writer_tiff.eps", "bin_writer_wmf.eps"}) {
    KernelGuard guard;
    Host host;
    host.Info.Format = FORMAT_EPS_RASTER;
    EXPECT_EQ(host.Load(SampleFile(name)), STATUS_FILE_FORMAT) << name;
    EXPECT_TRUE(host.Rows.empty()) << name;
  }
}

}  // namespace
