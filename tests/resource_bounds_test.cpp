// Tiny files that declare huge pictures and sections: the filter's peak
// allocation stays a small multiple of the file's size plus its fixed
// buffers (the 5000-byte work buffer, the probe's second buffer, the name
// buffer, the read buffer and one row), and its kernel calls stay linear in
// the file's size.
#include <cstring>

#include "builders.h"
#include "testhost.h"

using namespace testhost;

// The raster scan's own answers: no sibling to fall back on.
::testing::Environment* const kNoSiblings = ::testing::AddGlobalTestEnvironment(new testhost::NoSiblings);

namespace {

const uint64_t kWorkBuffer = 5000;   // ScanEpsHeader's, and the probe's second one
const uint64_t kNameBuffer = 10000;  // 5000 UTF-16 units for the temporary file's name
const uint64_t kHeaderSlack = 1024;

struct Usage {
  uint64_t PeakBytes;
  uint64_t Reads;
  uint64_t Seeks;
};

// Peak bytes held by the filter above what was live before, and its calls.
template <typename Call>
Usage Measure(Call call) {
  uint64_t live = QvDiagLiveBytes();
  QvDiagResetPeak();
  QvDiagResetCounts();
  call();
  return {QvDiagPeakBytes() - live, QvDiagCallCount(QV_OP_FILEREAD), QvDiagCallCount(QV_OP_FILESEEK)};
}

// A binary EPS header followed by a few bytes; each section word as given.
std::string BinaryHeader(uint32_t psOffset, uint32_t psLength, uint32_t wmfOffset, uint32_t wmfLength,
                         uint32_t tiffOffset, uint32_t tiffLength) {
  std::string file = builders::BinaryEps().Bytes();
  const uint32_t words[6] = {psOffset, psLength, wmfOffset, wmfLength, tiffOffset, tiffLength};
  for (int i = 0; i < 6; ++i)
    builders::PutLittleEndian32(&file, builders::BinaryEps::PS_OFFSET + 4 * size_t(i), words[i]);
  return file + "%!PS-Adobe-3.0 EPSF-3.0\r\nsome bytes\r\n";
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace

// The prolog scan holds the work buffer and its definition texts, whose
// lengths come from the file: never more than the file's own bytes, however
// large the numbers it declares.
TEST(ResourceBounds, DescribeOfTinyPlainFiles) {
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"huge operands", "%!PS\n2147483647 2147483647 32 [2147483647 0 0 -1 0 1] {} image\n00\n"},
      {"operands past 32 bits", "%!PS\n99999999999999999999 4294967297 8 [] {} image\n0\n"},
      {"huge operands by name", "%!PS\n/w 2147483647 def\n/h 2147483647 def\nw h 8 [w 0 0 h neg 0 h] {} image\n"},
      {"colour with huge width", "%!PS\n2147483647 1 8 [] {} false 3 colorimage\n"},
      {"mutual definitions", "%!PS\n/a b def\n/b c def\n/c a def\na b 8 [a 0 0 b 0 b] {} image\n"},
      {"a definition naming itself", "%!PS\n/a a def\na a 8 [] {} image\n"},
      {"zero operands and matrix", "%!PS\n0 0 8 [0 0 0 0 0 0] {} image\n"},
      {"one long line", "%!PS\n" + std::string(100000, 'x')},
      {"one long token", "%!PS\n1 1 8 [] {} " + std::string(20000, 'y') + " image\n"},
      {"600 definitions", "%!PS\n" + Repeat("/d 1 def\n", 600) + "d d 8 [] {} image\n00\n"},
      {"braces only", "%!PS\n" + std::string(20000, '{') + std::string(20000, '}') + "\n"},
      {"slashes only", "%!PS\n" + std::string(30000, '/') + " def\n"},
      {"blank lines", "%!PS\n" + std::string(50000, '\n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteFile("bounds_plain.eps", c.Text);
    uint64_t size = c.Text.size();
    KernelGuard guard;
    Host host;
    int32_t status = 0;
    Usage use = Measure([&] { status = host.Describe(path); });
    host.CloseFile();
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_FAILURE) << status;
    EXPECT_GE(use.PeakBytes, kWorkBuffer) << "the work buffer is always held";
    EXPECT_LE(use.PeakBytes, 2 * kWorkBuffer + 4 * size + kHeaderSlack);
    EXPECT_LE(use.Reads, 2 * size + 64) << "reads beyond the file's length";
    EXPECT_LE(use.Seeks, 2 * size + 64);
  }
}

// Section words that claim far more than the file holds: the probe and the
// loaders size nothing by them (the sibling reads through the view, and the
// PostScript copy is checked against the file before its buffer exists).
TEST(ResourceBounds, BinaryHeadersClaimingHugeSections) {
  const uint32_t kHuge = 0xFFFFFFF0u;
  const struct {
    const char* Name;
    std::string File;
    bool SkipPostScript;
  } cases[] = {
      {"PostScript length", BinaryHeader(30, kHuge, 0, 0, 0, 0), false},
      {"PostScript offset", BinaryHeader(kHuge, 40, 0, 0, 0, 0), false},
      {"PostScript wrapping", BinaryHeader(0x80000000u, 0x80000010u, 0, 0, 0, 0), false},
      {"TIFF length", BinaryHeader(30, 40, 0, 0, 30, kHuge), true},
      {"WMF length", BinaryHeader(30, 40, 30, kHuge, 0, 0), true},
      {"previews past the end", BinaryHeader(0, 0, kHuge, kHuge, kHuge, kHuge), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteFile("bounds_binary.eps", c.File);
    uint64_t size = c.File.size();
    KernelGuard guard;
    Host host;
    host.Options.OptionFlags = c.SkipPostScript ? uint32_t(LOAD_SKIP_POSTSCRIPT) : 0u;
    Usage use = Measure([&] { host.Describe(path); });
    host.CloseFile();
    EXPECT_LE(use.PeakBytes, 2 * kWorkBuffer + 4 * size + kHeaderSlack) << "describe";
    EXPECT_LE(use.Reads, 64u);
    // Each binary format's loader, whatever fltInfo made of the file. A
    // preview without an offset is the whole file, which a sibling may load.
    for (int32_t format : {FORMAT_EPS_POSTSCRIPT, FORMAT_EPS_TIFF_PREVIEW, FORMAT_EPS_WMF_PREVIEW}) {
      SCOPED_TRACE(format);
      host.Info.Format = format;
      use = Measure([&] { host.Load(path); });
      EXPECT_LE(use.PeakBytes, kWorkBuffer + kNameBuffer + 4 * size + kHeaderSlack) << "load";
      EXPECT_LE(use.Reads, 64u);
    }
  }
}

// A load holds the read buffer and one row (4 bytes a pixel and 16, as the
// widest depth needs) besides the rescan's buffers; a picture the file has
// no samples for ends when the samples do, whatever its declared height.
TEST(ResourceBounds, LoadOfTinyPlainFilesDeclaringHugePictures) {
  const struct {
    const char* Name;
    std::string Text;
    uint64_t RowBuffer;  // bytes of the one row the loader may hold
  } cases[] = {
      {"tall", "%!PS\n1 2147483647 8 [] {} image\n0a 0b\n", 4 + 16},
      {"tall, 1 bit", "%!PS\n1 2147483647 1 [] {} image\n80\n", 4 + 16},
      {"wider than a row buffer can be", "%!PS\n2147483647 1 8 [] {} image\n00\n", 0},
      {"wide, without one row of samples", "%!PS\n1000000000 1 8 [] {} image\n00\n", 0},
      {"wide, 1 bit, without one row of samples", "%!PS\n1000000000 3 1 [] {} image\n" + std::string(64, 'f'), 0},
      {"huge, 32 bits", "%!PS\n65536 65536 32 [] {} image\nff\n", 4 * 65536 + 16},
      {"huge colour", "%!PS\n100000 100000 8 [] {} false 3 colorimage\nffee\n", 4 * 100000 + 16},
      {"wide, one row", "%!PS\n40000 1 8 [] {} image\n0102\n", 4 * 40000 + 16},
      {"tall with line breaks only", "%!PS\n4 1000000 8 [] {} image\n" + std::string(20000, '\n'), 4 * 4 + 16},
  };
  for (uint32_t readBufferSize : {1u, 4096u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", ReadBufferSize " + std::to_string(readBufferSize));
      std::string path = WriteFile("bounds_load.eps", c.Text);
      uint64_t size = c.Text.size();
      KernelGuard guard;
      Host host;
      ASSERT_EQ(STATUS_SUCCESS, host.Describe(path));
      host.CloseFile();
      int32_t status = 0;
      Usage use = Measure([&] { status = host.Load(path, readBufferSize); });
      EXPECT_NE(STATUS_SUCCESS, status) << "a load without its samples";
      EXPECT_LE(use.PeakBytes, 2 * kWorkBuffer + 4 * size + kHeaderSlack + readBufferSize + c.RowBuffer);
      EXPECT_LE(host.Rows.size(), size) << "more rows than the file has bytes";
      EXPECT_LE(use.Reads, 2 * size + 64) << "reads beyond the file's length";
      EXPECT_LE(use.Seeks, 2 * size + 64);
    }
  }
}
