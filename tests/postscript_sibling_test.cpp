// qvpdf, the PostScript sibling on Ghostscript: what it describes, what it
// renders, what it refuses, and that a hostile program costs a failed load
// and nothing else. The short variant gives up a rendering after 2 seconds.
#include "sibling_fixture.h"

#ifndef _WIN32
#include <dirent.h>

#include <cmath>
#include <cstdlib>

using namespace siblingtest;

namespace {

bool HaveRenderer() {
  return FileExists(VariantPath("real-short", SIBLING_POSTSCRIPT)) &&
         std::system("command -v gs >/dev/null 2>&1") == 0;
}

#define REQUIRE_RENDERER() \
  if (!HaveRenderer()) GTEST_SKIP() << "no Ghostscript or no qvpdf in this build"

std::string Pattern8(int width, int height) {
  std::string pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels += char((x * 5 + y * 3) & 0xFF);
  return pixels;
}

// The filter's own output for a picture, as bytes.
std::string WrittenEps(int width, int height, const std::string& pixels) {
  Host host;
  std::string path = ScratchDir() + "/written.eps";
  EXPECT_EQ(STATUS_SUCCESS, host.Save(path, width, height, pixels));
  return ReadFile(path);
}

std::string InBinary(const std::string& postscript) {
  BinaryEps eps;
  eps.PostScript = postscript;
  return eps.Bytes();
}

bool DirEntriesEmpty(const std::string& dir) {
  int entries = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
  }
  return entries == 0;
}

// Describes and loads a binary EPS through the filter with the short qvpdf;
// the load's status, or the describe's when that failed.
struct Outcome {
  int32_t DescribeStatus = 0, LoadStatus = 0;
  FileInfoRecord Info;
  std::vector<RowCall> Rows;
};

Outcome DescribeAndLoad(const std::string& name, const std::string& bytes) {
  Outcome run;
  std::string tmp = ScratchDir() + "/tmp-" + name;
  ::mkdir(tmp.c_str(), 0755);
  {
    TmpDir scoped(tmp.c_str());
    Plugins plugins("real-short", "absent", "absent");
    Host host;
    std::string path = WriteFile(name, bytes);
    run.DescribeStatus = host.Describe(path);
    host.CloseFile();
    run.Info = host.Info;
    if (run.DescribeStatus == STATUS_SUCCESS) {
      run.LoadStatus = host.Load(path);
      run.Rows = host.Rows;
    }
  }
  EXPECT_TRUE(DirEntriesEmpty(tmp)) << "temporary files left behind by " << name;
  return run;
}

}  // namespace

// The writer's own output comes back at its pixel size (widths of 4k + 1
// pixels excepted: their width in points is that of 4k) and with its pixels.
TEST(PostScriptSibling, WritersOutputComesBackAtItsSizeAndPixels) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  struct Case {
    int Width, Height;
  } cases[] = {{100, 50}, {64, 48}, {7, 3}, {30, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    std::string pixels = Pattern8(c.Width, c.Height);
    Outcome run = DescribeAndLoad("pic" + std::to_string(c.Width) + ".eps", InBinary(WrittenEps(c.Width, c.Height, pixels)));
    ASSERT_EQ(STATUS_SUCCESS, run.DescribeStatus);
    EXPECT_EQ(FORMAT_EPS_POSTSCRIPT, run.Info.Format);
    EXPECT_EQ(c.Width, run.Info.Width);
    EXPECT_EQ(c.Height, run.Info.Height);
    EXPECT_EQ(24, run.Info.BitsPerPixel);
    EXPECT_EQ(uint32_t((c.Width * 3 + 3) / 4 * 4 * c.Height), run.Info.ImageSize);
    ASSERT_EQ(STATUS_SUCCESS, run.LoadStatus);
    ASSERT_EQ(size_t(c.Height), run.Rows.size());
    double total = 0;
    for (int y = 0; y < c.Height; ++y) {
      const RowCall& row = run.Rows[y];
      EXPECT_EQ(y, row.Index);
      uint32_t flags = ROW_DELIVERED | (y == 0 ? ROW_FIRST : 0u) | (y == c.Height - 1 ? ROW_LAST : 0u);
      EXPECT_EQ(flags, row.Flags);
      ASSERT_GE(row.Bytes.size(), size_t(c.Width) * 3);
      for (int x = 0; x < c.Width; ++x) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&row.Bytes[size_t(x) * 3]);
        total += std::abs(int(p[1]) - int(uint8_t(pixels[size_t(y) * c.Width + x])));
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "a grey picture came back coloured at " << x << "," << y;
      }
    }
    EXPECT_LT(total / (c.Width * c.Height), 1.0);
  }
}

// What it cannot describe it refuses, and the filter then has nothing to
// describe the file from.
TEST(PostScriptSibling, RefusesWhatItCannotDescribe) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  const std::string body = "0 0 moveto 10 10 lineto stroke\n";
  struct Case {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"no box", "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: none\n" + body},
      {"box after the header", "%!PS-Adobe-3.0 EPSF-3.0\n%%EndComments\n%%BoundingBox: 0 0 10 10\n" + body},
      {"box at the end", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n" + body + "%%BoundingBox: 0 0 9 9\n"},
      {"not PostScript", "garbage that is not a program at all\n%%BoundingBox: 0 0 10 10\n"},
      {"empty box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 5 5 5 20\n" + body},
      {"negative box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 10 0 0\n" + body},
      {"absurd box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 900000 10\n" + body},
      {"huge area", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 14000 14000\n" + body},
      {"numbers missing", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10\n" + body},
      {"truncated", "%!PS-Adobe-3.0 EPSF-3.0\n%%Bounding"},
  };
  for (const Case& c : cases) {
    Outcome run = DescribeAndLoad("refused.eps", InBinary(c.Text));
    EXPECT_NE(STATUS_SUCCESS, run.DescribeStatus) << c.Name;
  }
  // A box in real numbers, and one not at the origin, are described.
  Outcome hires = DescribeAndLoad("hires.eps", InBinary("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 11 11\n"
                                                    "%%HiResBoundingBox: 10.5 20 40.5 42.5\n" + body));
  ASSERT_EQ(STATUS_SUCCESS, hires.DescribeStatus);
  EXPECT_EQ(40, hires.Info.Width);
  EXPECT_EQ(30, hires.Info.Height);
  EXPECT_EQ(STATUS_SUCCESS, hires.LoadStatus);
}

// A program cut short, one that ends in an error and one that draws into
// its box from elsewhere: a clean failure or its page, never more.
TEST(PostScriptSibling, BrokenProgramsFailCleanly) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  std::string written = WrittenEps(40, 20, Pattern8(40, 20));
  Outcome cut = DescribeAndLoad("cut.eps", InBinary(written.substr(0, written.size() / 2)));
  ASSERT_EQ(STATUS_SUCCESS, cut.DescribeStatus);
  EXPECT_TRUE(cut.LoadStatus == STATUS_SUCCESS || cut.LoadStatus == STATUS_FILE_FORMAT) << cut.LoadStatus;
  Outcome error = DescribeAndLoad("error.eps", InBinary("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nundefinedname\n"));
  ASSERT_EQ(STATUS_SUCCESS, error.DescribeStatus);
  EXPECT_EQ(STATUS_FILE_FORMAT, error.LoadStatus);
  EXPECT_TRUE(error.Rows.empty());
}

// -dSAFER: no file outside the sandbox is read or written, no command runs;
// a program that never ends is killed at the limit.
TEST(PostScriptSibling, HostileProgramsAreContained) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  std::string marker = ScratchDir() + "/qvpdf-marker";
  std::remove(marker.c_str());
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
  Outcome passwd = DescribeAndLoad("passwd.eps", InBinary(head + "(/etc/passwd) (r) file 100 string readstring pop ==\n"));
  EXPECT_EQ(STATUS_FILE_FORMAT, passwd.LoadStatus);
  for (const std::string& program :
       {"(%pipe%touch " + marker + ") (w) file closefile\n", "(" + marker + ") (w) file closefile\n",
        "{ (%pipe%touch " + marker + ") (w) file closefile } stopped pop\n"}) {
    Outcome run = DescribeAndLoad("command.eps", InBinary(head + program));
    EXPECT_EQ(STATUS_SUCCESS, run.DescribeStatus) << program;
    EXPECT_FALSE(FileExists(marker)) << program;
  }
  Outcome forever = DescribeAndLoad("forever.eps", InBinary(head + "{ 1 pop } loop\n"));
  ASSERT_EQ(STATUS_SUCCESS, forever.DescribeStatus);
  EXPECT_EQ(STATUS_FAILURE, forever.LoadStatus);
  EXPECT_TRUE(forever.Rows.empty());
}

// The host's colour order is honoured: red comes first for RGB, last for BGR.
TEST(PostScriptSibling, ColourOrderIsTheHosts) {
  REQUIRE_RENDERER();
  KernelGuard guard;
  std::string red = InBinary("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 6 6\n1 0 0 setrgbcolor 0 0 6 6 rectfill\n");
  for (int32_t order : {0, 1}) {
    std::string tmp = ScratchDir() + "/order" + std::to_string(order);
    ::mkdir(tmp.c_str(), 0755);
    TmpDir scoped(tmp.c_str());
    Plugins plugins("real-short", "absent", "absent");
    Host host;
    std::string path = WriteFile("red.eps", red);
    ASSERT_EQ(STATUS_SUCCESS, host.Describe(path));
    host.CloseFile();
    host.Bitmap.ColorOrder = order;
    ASSERT_EQ(STATUS_SUCCESS, host.Load(path));
    ASSERT_EQ(8u, host.Rows.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(host.Rows[3].Bytes.data());
    EXPECT_EQ(order == 1 ? 255 : 0, p[0]) << order;
    EXPECT_EQ(order == 1 ? 0 : 255, p[2]) << order;
    EXPECT_EQ(order, host.Bitmap.ColorOrder);
    EXPECT_EQ(VIEW_TOP_LEFT, host.Bitmap.ViewPerspective);
  }
}

#else
// qvpdf runs Ghostscript as a POSIX child process; Windows builds have none.
TEST(PostScriptSibling, IsNotBuiltForWindows) { GTEST_SKIP() << "qvpdf is a POSIX sibling"; }
#endif
