// Pictures their files store turned (the orientation of TIFF's and Exif's
// tag 274) are read upright, as viewers show them, by one rule for JPEG and
// TIFF: the picture turned, and a warning ("turned") that says how. The
// reference is the file's picture as stored, turned by ImageMagick's own
// operations.
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <iterator>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using namespace picturetest;
using testhost::ReadFile;
using testhost::WriteFile;

const int kWidth = 40, kHeight = 28;

// What turns a stored picture upright, by orientation, as ImageMagick
// says it.
const char* const kTurns[] = {"",           "",           "-flop",       "-rotate 180", "-flip",
                              "-transpose", "-rotate 90", "-transverse", "-rotate 270"};
const char* const kWords[] = {"",
                              "",
                              "mirrored left to right",
                              "turned 180 degrees",
                              "mirrored top to bottom",
                              "turned 90 degrees clockwise and mirrored left to right",
                              "turned 90 degrees clockwise",
                              "turned 90 degrees anticlockwise and mirrored left to right",
                              "turned 90 degrees anticlockwise"};

std::string Word(uint32_t value, int bytes, bool big) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += char(value >> (8 * (big ? bytes - 1 - i : i)));
  return out;
}

// A JPEG's bytes with an Exif APP1 segment holding only the orientation,
// after the JFIF marker.
std::string WithOrientation(const std::string& jpeg, int orientation, bool big) {
  std::string tiff = std::string(big ? "MM" : "II") + Word(42, 2, big) + Word(8, 4, big) + Word(1, 2, big) +
                     Word(274, 2, big) + Word(3, 2, big) + Word(1, 4, big) + Word(uint32_t(orientation), 2, big) +
                     Word(0, 2, big) + Word(0, 4, big);
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1" + Word(uint32_t(body.size() + 2), 2, true) + body;
  size_t at = jpeg.compare(2, 2, "\xFF\xE0") == 0 ? 4 + ((uint8_t(jpeg[4]) << 8) | uint8_t(jpeg[5])) : 2;
  return jpeg.substr(0, at) + segment + jpeg.substr(at);
}

// The picture of `stored` (a file of the picture as stored) turned by the
// orientation, as ImageMagick turns it.
Map Turned(const std::string& stored, int orientation, const std::string& base) {
  std::string ref = base + ".turned.pam";
  EXPECT_EQ(0, Sh("convert " + Quote(stored) + " " + kTurns[orientation] + " PAM:" + Quote(ref)));
  return ReadMap(ref);
}

// One converted file: the picture read, the warning said where it was
// turned (and only there).
void ExpectUpright(const std::string& in, int orientation, const Map& expected, const std::string& name) {
  std::string read = in + ".read.pam";
  Result r = Qveps({"convert", "--json", in, read});
  ASSERT_EQ(0, r.Status) << name << ": " << r.Err;
  std::string said = "qveps: warning: " + in + ": the picture is " + std::string(kWords[orientation]) +
                     ", as the file's orientation tag (" + std::to_string(orientation) + ") says it is shown\n";
  EXPECT_EQ(orientation == 1 ? std::string() : said, r.Err) << name;
  EXPECT_EQ(orientation != 1, r.Out.find("{\"kind\":\"turned\"") != std::string::npos) << name << ": " << r.Out;
  Map got = ReadMap(read);
  EXPECT_EQ(0, MostDifference(got, expected))
      << name << ": read " << Describe(got) << ", expected " << Describe(expected);
}

// A JPEG of every orientation, its Exif in either byte order, comes upright;
// a turned one is no longer its own bytes, so the EPS holds its pixels, on
// a box of the upright shape.
TEST(PictureTurning, JpegsComeUprightAsTheirExifOrientationSays) {
  std::vector<std::string> unchecked;
  if (Unchecked("turned JPEGs", {"cjpeg", "djpeg", "convert"}, "jpg", &unchecked)) {
    ReportUnchecked(unchecked, 1);
    return;
  }
  std::string base = Dir() + "/photo";
  WriteSource(base, Source(kWidth, kHeight, "RGB", 255, SMOOTH));
  ASSERT_TRUE(Ran("JPEG", Filled("cjpeg -quality 95 -sample 1x1 {pnm} >{out} && djpeg -pnm {out} >{ref}", base)));
  std::string plain = ReadFile(base + ".made");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    std::string name = "orientation " + std::to_string(orientation);
    std::string in = WriteFile(base + std::to_string(orientation) + ".jpg",
                               WithOrientation(plain, orientation, orientation % 2 == 0));
    ExpectUpright(in, orientation, Turned(base + ".ref", orientation, in), name);
    std::string eps = in + ".eps";
    Result r = Qveps({"convert", "-q", "--eps-level", "2", in, eps});
    ASSERT_EQ(0, r.Status) << name << ": " << r.Err;
    std::string text = ReadFile(eps);
    EXPECT_EQ(orientation == 1, text.find("/DCTDecode") != std::string::npos) << name;
    const char* box = orientation >= 5 ? "%%HiResBoundingBox: 0 0 21 30\n" : "%%HiResBoundingBox: 0 0 30 21\n";
    EXPECT_NE(std::string::npos, text.find(box)) << name;
  }
}

// A TIFF of every orientation comes upright by the same rule, whether its
// samples are read plainly (RGB) or through libtiff's RGBA reader (YCbCr,
// JPEG-compressed), whose own turning would only mirror it.
TEST(PictureTurning, TiffsComeUprightByTheSameRule) {
  std::vector<std::string> unchecked;
  const struct {
    const char* Name;
    const char* Make;  // the TIFF stored upright, into {out}
  } kinds[] = {
      {"RGB TIFF", "convert {pnm} -depth 8 TIFF:{out}"},
      {"YCbCr TIFF", "convert {pnm} -depth 8 TIFF:{out}.rgb && tiffcp -c jpeg {out}.rgb {out}"},
  };
  for (const auto& kind : kinds) {
    if (Unchecked(kind.Name, {"convert", "tiffcp", "tiffset"}, "tif", &unchecked)) continue;
    std::string base = Dir() + "/" + std::string(kind.Name).substr(0, 3);
    WriteSource(base, Source(kWidth, kHeight, "RGB", 255, SMOOTH));
    ASSERT_TRUE(Ran(kind.Name, Filled(kind.Make, base)));
    // The picture as stored, as qveps reads the file upright.
    std::string stored = base + ".stored.pam";
    ASSERT_EQ(0, Qveps({"convert", base + ".made", stored}).Status);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      std::string name = std::string(kind.Name) + ", orientation " + std::to_string(orientation);
      std::string in = base + std::to_string(orientation) + ".tif";
      ASSERT_TRUE(Ran(name, "cp " + Quote(base + ".made") + " " + Quote(in) + " && tiffset -s 274 " +
                                std::to_string(orientation) + " " + Quote(in)));
      ExpectUpright(in, orientation, Turned(stored, orientation, in), name);
    }
  }
  ReportUnchecked(unchecked, std::size(kinds));
}

}  // namespace
#endif
