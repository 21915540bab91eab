// Every kernel call of a describe, a load and a save, failed in turn: the
// documented status, nothing left behind, and a call that still succeeds
// delivers exactly what it delivers with the kernel working.
#include <cstring>
#include <iostream>

#include "doubles/test_sibling.h"
#include "builders.h"
#include "fault_sweep.h"

using faultsweep::FaultSweep;
using namespace testhost;

namespace {

const std::set<int32_t> kDescribeStatuses = {STATUS_SUCCESS, STATUS_FAILURE, STATUS_NO_MEMORY};
// A section load passes the sibling's answer on; the test siblings answer
// STATUS_FILE_OPEN, STATUS_FILE_READ or STATUS_NO_MEMORY when their own
// kernel calls fail.
const std::set<int32_t> kSectionLoadStatuses = {STATUS_SUCCESS,
                                                STATUS_NO_MEMORY,
                                                STATUS_FILE_WRITE,
                                                STATUS_FILE_READ,
                                                STATUS_FILE_OPEN,
                                                STATUS_FILE_CREATE,
                                                STATUS_POSTSCRIPT_FILTER_MISSING,
                                                STATUS_TIFF_FILTER_MISSING,
                                                STATUS_WMF_FILTER_MISSING};
// A failed write is never reported as a saved file.
const std::set<int32_t> kSaveStatuses = {STATUS_NO_MEMORY, STATUS_FILE_WRITE, STATUS_FILE_CREATE};

// The sweep knows what the test siblings answer: they, not the real
// siblings of the default plug-in directory, describe and load the sections.
class TestSiblingDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    std::u16string dir = U16(LibraryDir() + "/siblings/present");
    KernelSetPluginDirectory(dir.c_str());
  }
  void TearDown() override { KernelSetPluginDirectory(nullptr); }
};
::testing::Environment* const kTestSiblings = ::testing::AddGlobalTestEnvironment(new TestSiblingDirectory);

void Report(const char* scenario, uint64_t points, const FaultSweep& sweep) {
  std::cout << "[ sweep    ] " << scenario << ": " << points << " failure points (" << sweep.Summary() << ")\n";
  ::testing::Test::RecordProperty(scenario, std::to_string(points));
}

// A binary EPS file: header, a PostScript section, a TIFF and a WMF section
// (the test siblings take any bytes); an offset of 0 leaves a section out.
std::string BinaryEps(bool withPostScript, bool withTiff, bool withWmf) {
  const std::string postScript = "%!PS-Adobe-3.0 EPSF-3.0\r\n1 1 8 [1 0 0 -1 0 1] {} image\r\n7F\r\n";
  const std::string tiff = "II*\0 tiff preview bytes, forty of them..";
  const std::string wmf = "\xD7\xCD\xC6\x9A wmf preview bytes, thirty-three";
  builders::BinaryEps eps;
  if (withPostScript) eps.PostScript = postScript;
  if (withWmf) eps.Wmf = wmf;
  if (withTiff) eps.Tiff = tiff;
  return eps.Bytes();
}

struct SectionCase {
  const char* Name;
  bool PostScript, Tiff, Wmf, SkipPostScript;
  int32_t Format;
};

const SectionCase kSectionCases[] = {
    {"PostScript section", true, true, true, false, FORMAT_EPS_POSTSCRIPT},
    {"TIFF preview", true, true, true, true, FORMAT_EPS_TIFF_PREVIEW},
    {"WMF preview", true, false, true, true, FORMAT_EPS_WMF_PREVIEW},
};

// fltInfo on a handle the host opened before the sweep and closes after it.
int32_t DescribeUnderSweep(FaultSweep& sweep, Host& host, const std::string& path, bool skipPostScript) {
  std::u16string name = U16(path);
  host.Handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  host.Request.FileHandle = host.Handle;
  host.Request.InfoFileInfo = &host.Info;
  host.Request.LoadOptions = &host.Options;
  host.Options.OptionFlags = skipPostScript ? uint32_t(LOAD_SKIP_POSTSCRIPT) : 0u;
  int32_t status = sweep.Call([&] { return host.Filter.Info(&host.Request); });
  host.CloseFile();
  return status;
}

std::vector<std::string> RowBytes(const Host& host) {
  std::vector<std::string> rows;
  for (const RowCall& row : host.Rows) rows.push_back(row.Bytes);
  return rows;
}

}  // namespace

namespace {

// Plain files: the writer's own layout, and a prolog that defines its
// operands by name through an alias, so definition texts are allocated.
struct PlainCase {
  const char* Name;
  std::string Text;
};

std::string WriterLayout() {
  std::string pixels;
  for (int i = 0; i < 61 * 3; ++i) pixels.push_back(char(i * 29 + 5));
  std::string path = ScratchDir() + "/sweep_writer_layout.eps";
  Host host;
  EXPECT_EQ(STATUS_SUCCESS, host.Save(path, 61, 3, pixels));
  return ReadFile(path);
}

std::vector<PlainCase> PlainCases() {
  return {{"writer layout", WriterLayout()},
          {"definitions by name",
           "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 3 2\n/bd {bind def} bind def\n/x 1 bd\n/w 3 def\n"
           "/h 2 def\n/rows h def\nw rows 8 [w 0 0 h neg 0 h] {currentfile picstr readhexstring pop} image\n"
           "0a1b2c\n3d4e5f\nshowpage\n"}};
}

const std::set<int32_t> kRasterLoadStatuses = {STATUS_SUCCESS, STATUS_NO_MEMORY, STATUS_FILE_READ, STATUS_FILE_FORMAT,
                                               STATUS_FILE_OPEN};

bool SameDescription(const FileInfoRecord& a, const FileInfoRecord& b) {
  return a.Format == b.Format && a.Width == b.Width && a.Height == b.Height && a.BitsPerPixel == b.BitsPerPixel &&
         a.ImageSize == b.ImageSize && std::memcmp(a.Compression, b.Compression, 10) == 0;
}

}  // namespace

TEST(FaultSweep, DescribeOfPlainFiles) {
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteFile("sweep_plain.eps", c.Text);
    Host reference;
    ASSERT_EQ(STATUS_SUCCESS, reference.Describe(path));
    reference.CloseFile();
    ASSERT_EQ(FORMAT_EPS_RASTER, reference.Info.Format);
    FaultSweep sweep;
    uint64_t points = sweep.Run(
        [&](FaultSweep& s) {
          Host host;
          if (DescribeUnderSweep(s, host, path, false) != STATUS_SUCCESS) return;
          // A fault that ends the raster scan early leaves the file to the
          // PostScript sibling, which describes it as a whole.
          if (host.Info.Format == FORMAT_EPS_POSTSCRIPT) {
            EXPECT_EQ(int32_t(TEST_SIBLING_ROW_BYTES), host.Info.Width);
          } else {
            EXPECT_TRUE(SameDescription(reference.Info, host.Info)) << "described differently";
          }
        },
        STATUS_SUCCESS, kDescribeStatuses);
    Report((std::string("describe, plain, ") + c.Name).c_str(), points, sweep);
    EXPECT_GT(points, 0u);
  }
}

TEST(FaultSweep, LoadOfPlainFiles) {
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteFile("sweep_plain.eps", c.Text);
    Host reference;
    ASSERT_EQ(STATUS_SUCCESS, reference.Describe(path));
    reference.CloseFile();
    FileInfoRecord described = reference.Info;
    ASSERT_EQ(STATUS_SUCCESS, reference.Load(path, 64));
    const std::vector<std::string> rows = RowBytes(reference);
    ASSERT_EQ(size_t(described.Height), rows.size());
    FaultSweep sweep;
    uint64_t points = sweep.Run(
        [&](FaultSweep& s) {
          Host host;
          host.Info = described;
          int32_t status = s.Call([&] { return host.Load(path, 64); });
          if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rows, RowBytes(host)) << "a load that succeeded delivered other rows";
          }
        },
        STATUS_SUCCESS, kRasterLoadStatuses);
    Report((std::string("load, plain, ") + c.Name).c_str(), points, sweep);
    EXPECT_GT(points, 0u);
  }
}

TEST(FaultSweep, DescribeOfEachBinaryFormat) {
  for (const SectionCase& c : kSectionCases) {
    SCOPED_TRACE(c.Name);
    std::string path =
        WriteFile(std::string("sweep_describe_") + c.Name + ".eps", BinaryEps(c.PostScript, c.Tiff, c.Wmf));
    FaultSweep sweep;
    uint64_t points = sweep.Run(
        [&](FaultSweep& s) {
          Host host;
          int32_t status = DescribeUnderSweep(s, host, path, c.SkipPostScript);
          // A fault may make the probe fall through to a later section, but
          // whatever it stamps is one of the binary formats.
          if (status == STATUS_SUCCESS) {
            EXPECT_TRUE(host.Info.Format == FORMAT_EPS_POSTSCRIPT || host.Info.Format == FORMAT_EPS_TIFF_PREVIEW ||
                        host.Info.Format == FORMAT_EPS_WMF_PREVIEW)
                << host.Info.Format;
          }
        },
        STATUS_SUCCESS, kDescribeStatuses);
    Report((std::string("describe, ") + c.Name).c_str(), points, sweep);
    EXPECT_GT(points, 0u);
  }
}

TEST(FaultSweep, LoadOfEachBinaryFormat) {
  for (const SectionCase& c : kSectionCases) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteFile(std::string("sweep_load_") + c.Name + ".eps", BinaryEps(c.PostScript, c.Tiff, c.Wmf));
    Host reference;
    reference.Options.OptionFlags = c.SkipPostScript ? uint32_t(LOAD_SKIP_POSTSCRIPT) : 0u;
    ASSERT_EQ(STATUS_SUCCESS, reference.Describe(path));
    reference.CloseFile();
    ASSERT_EQ(c.Format, reference.Info.Format);
    FileInfoRecord described = reference.Info;
    reference.RowBytes = 16;
    ASSERT_EQ(STATUS_SUCCESS, reference.Load(path));
    const std::vector<std::string> rows = RowBytes(reference);
    ASSERT_FALSE(rows.empty());

    FaultSweep sweep;
    uint64_t points = sweep.Run(
        [&](FaultSweep& s) {
          Host host;
          host.Info = described;
          host.RowBytes = 16;
          int32_t status = s.Call([&] { return host.Load(path); });
          if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rows, RowBytes(host)) << "a load that succeeded delivered other rows";
          }
        },
        STATUS_SUCCESS, kSectionLoadStatuses);
    Report((std::string("load, ") + c.Name).c_str(), points, sweep);
    EXPECT_GT(points, 0u);
  }
}

// A plain file that only the PostScript sibling can describe: fltInfo's
// fall-back to a whole-file view and fltLoad's format-300 load of it.
TEST(FaultSweep, DescribeAndLoadOfAPlainFileThroughThePostScriptSibling) {
  std::string path = WriteFile("sweep_vector.eps",
                               "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 20\n"
                               "/d {moveto lineto stroke} bind def\n0 0 30 20 d\nshowpage\n");
  Host reference;
  ASSERT_EQ(STATUS_SUCCESS, reference.Describe(path));
  reference.CloseFile();
  ASSERT_EQ(FORMAT_EPS_POSTSCRIPT, reference.Info.Format);
  FaultSweep describe;
  uint64_t points = describe.Run(
      [&](FaultSweep& s) {
        Host host;
        if (DescribeUnderSweep(s, host, path, false) == STATUS_SUCCESS) {
          EXPECT_TRUE(SameDescription(reference.Info, host.Info)) << "described differently";
        }
      },
      STATUS_SUCCESS, kDescribeStatuses);
  Report("describe, plain PostScript", points, describe);
  EXPECT_GT(points, 0u);

  FileInfoRecord described = reference.Info;
  reference.RowBytes = 16;
  ASSERT_EQ(STATUS_SUCCESS, reference.Load(path));
  const std::vector<std::string> rows = RowBytes(reference);
  FaultSweep load;
  points = load.Run(
      [&](FaultSweep& s) {
        Host host;
        host.Info = described;
        host.RowBytes = 16;
        int32_t status = s.Call([&] { return host.Load(path); });
        if (status == STATUS_SUCCESS) {
          EXPECT_EQ(rows, RowBytes(host)) << "a load that succeeded delivered other rows";
        }
      },
      STATUS_SUCCESS, kSectionLoadStatuses);
  Report("load, plain PostScript", points, load);
  EXPECT_GT(points, 0u);
}

TEST(FaultSweep, Save) {
  std::string pixels;
  for (int i = 0; i < 61 * 3; ++i) pixels.push_back(char(i * 37));
  std::string path = ScratchDir() + "/sweep_save.eps";
  Host reference;
  ASSERT_EQ(STATUS_SUCCESS, reference.Save(path, 61, 3, pixels));
  const std::string written = ReadFile(path);

  FaultSweep sweep;
  uint64_t points = sweep.Run(
      [&](FaultSweep& s) {
        Host host;
        int32_t status = s.Call([&] { return host.Save(path, 61, 3, pixels); });
        int releases = 0;
        for (const SaveCall& call : host.SaveLog) releases += call.Name == "ReleaseBitmap";
        EXPECT_EQ(1, releases) << "ReleaseBitmap once on every path";
        if (status == STATUS_SUCCESS) {
          EXPECT_EQ(written, ReadFile(path));
        }
      },
      STATUS_SUCCESS, kSaveStatuses);
  Report("save", points, sweep);
  EXPECT_GT(points, 0u);
}
