// Files of the picture formats that are cut short, damaged, or claim more
// pixels than they could hold: each is refused with an error in words and a
// status of its own, no output, and no crash (the suite runs under the
// sanitizers too).
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using namespace picturetest;
using testhost::FileExists;
using testhost::ReadFile;
using testhost::WriteFile;

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }

// Headers of a few dozen bytes that claim 100000 x 100000 pixels (JPEG's
// frame holds at most 65535 a side, WebP's canvas at most 2^32 pixels).
std::string PngClaim() {
  return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(100000) + Be32(100000) +
         std::string("\x08\x00\x00\x00\x00", 5) + Be32(0) + Be32(0);
}
std::string TiffClaim() {
  return std::string("II*\0", 4) + Le32(8) + Le16(2) + Le16(256) + Le16(4) + Le32(1) + Le32(100000) + Le16(257) +
         Le16(4) + Le32(1) + Le32(100000) + Le32(0);
}
std::string JpegClaim() {
  return std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\xFF\xFF\xFF\xFF\x01\x01\x11\x00\xFF\xDA", 17);
}
std::string WebpClaim() {
  // VP8X: a canvas of 60000 x 60000, its sides less one in 24 bits.
  std::string canvas = Le32(59999).substr(0, 3) + Le32(59999).substr(0, 3);
  return "RIFF" + Le32(30) + "WEBPVP8X" + Le32(10) + std::string(4, '\0') + canvas + "VP8L";
}

struct Claim {
  const char* Name;
  const char* Kind;
  std::string Bytes;
};

TEST(PictureHostile, HugeClaimsMeetTheGuardBeforeAnyAllocation) {
  const Claim claims[] = {
      {"PNG", "png", PngClaim()},
      {"PGM", "pgm", "P5 100000 100000 255\n"},
      {"PAM", "pam", "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 1\nMAXVAL 255\nENDHDR\n"},
      {"TIFF", "tif", TiffClaim()},
      {"JPEG", "jpg", JpegClaim()},
      {"WebP", "webp", WebpClaim()},
  };
  std::vector<std::string> unchecked;
  for (const Claim& c : claims) {
    if (Unchecked(c.Name, {}, c.Kind, &unchecked)) continue;
    EXPECT_LE(c.Bytes.size(), c.Bytes[0] == 'P' ? 64u : 40u) << c.Name;
    std::string in = WriteFile(Dir() + "/claim." + c.Kind, c.Bytes), out = Dir() + "/claim.out.pgm";
    Result r = Qveps({"convert", in, out});
    EXPECT_EQ(5, r.Status) << c.Name << ": " << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find("pixels, more than --max-pixels allows")) << c.Name << ": " << r.Err;
    EXPECT_FALSE(FileExists(out)) << c.Name;
  }
  ReportUnchecked(unchecked, std::size(claims));
}

// A good file of the kind, written by qveps from a 40 x 28 source.
std::string GoodFile(const std::string& kind, const std::string& type) {
  std::string source = WriteFile(Dir() + "/source." + type + ".pam", MapBytes(Source(40, 28, type, 255, SMOOTH)));
  std::string good = Dir() + "/good." + type + "." + kind;
  Result r = Qveps({"convert", source, good});
  EXPECT_EQ(0, r.Status) << kind << ": " << r.Err;
  return ReadFile(good);
}

struct Damage {
  const char* Kind;
  const char* Type;  // of the source
  size_t At;         // where the damage begins
  std::string With;  // the bytes written over what was there
};

// Each kind cut short at several lengths and damaged where its structure
// is: the guard's geometry, the directory, a chunk's name and checksum.
TEST(PictureHostile, TruncatedAndDamagedFilesAreRefusedInWords) {
  const Damage damages[] = {
      {"png", "RGB_ALPHA", 19, "\x7F"},              // the width, which the checksum then betrays
      {"png", "GRAYSCALE", 40, "\x55\x55\x55"},      // compressed rows
      {"pam", "RGB", 3, "DEPTH 9\n"},                // a header line that does not parse
      {"pgm", "GRAYSCALE", 3, "x"},                  // a width that is not a number
      {"tif", "CMYK", 4, "\xFF\xFF\xFF\x7F"},        // the directory's offset, past the end
      {"tif", "RGB", 8, std::string(24, '\x33')},    // compressed strips
      {"jpg", "RGB", 2, "\xFF\xC4\x00\x03"},         // a Huffman table too short to hold one
      {"jpg", "GRAYSCALE", 2, "\xFF\xDA"},           // scan data before any frame
      {"webp", "RGB", 12, "XXXX"},                   // no image chunk
      {"webp", "RGB_ALPHA", 4, "\x08\x00\x00\x00"},  // a RIFF too short for its chunks
  };
  std::vector<std::string> unchecked;
  for (const Damage& d : damages) {
    std::string what = std::string(d.Kind) + " of " + d.Type;
    if (Unchecked(what, {}, d.Kind, &unchecked)) continue;
    std::string good = GoodFile(d.Kind, d.Type);
    ASSERT_GT(good.size(), d.At + d.With.size()) << what;
    std::vector<std::pair<std::string, std::string>> bad;
    for (size_t keep : {size_t(0), good.size() / 8, good.size() / 2, good.size() - 1})
      bad.push_back({what + " cut to " + std::to_string(keep) + " bytes", good.substr(0, keep)});
    bad.push_back({what + " damaged at " + std::to_string(d.At),
                   good.substr(0, d.At) + d.With + good.substr(d.At + d.With.size())});
    for (const auto& [name, bytes] : bad) {
      // An empty file is no picture; the library names it.
      if (bytes.empty()) continue;
      std::string in = WriteFile(Dir() + "/bad." + d.Kind, bytes), out = Dir() + "/bad.out.pam";
      Result r = Qveps({"convert", in, out});
      EXPECT_EQ(3, r.Status) << name << ": " << r.Err;
      EXPECT_EQ(0u, r.Err.find("qveps: " + in + ": ")) << name << ": " << r.Err;
      EXPECT_EQ(1, Lines(r.Err)) << name << ": " << r.Err;
      EXPECT_FALSE(FileExists(out)) << name;
    }
  }
  ReportUnchecked(unchecked, std::size(damages));
}

// The guard stands before every reader: one pixel fewer than the picture
// has is refused, the picture's own count is read.
TEST(PictureHostile, TheGuardStandsBeforeEveryReader) {
  std::vector<std::string> unchecked;
  const char* kinds[] = {"png", "pam", "tif", "jpg", "webp"};
  for (const char* kind : kinds) {
    if (Unchecked(kind, {}, kind, &unchecked)) continue;
    WriteFile(Dir() + "/pic." + kind, GoodFile(kind, "RGB"));
    std::string in = Dir() + "/pic." + kind, out = Dir() + "/pic.out.pgm";
    Result over = Qveps({"convert", "--max-pixels", "1119", in, out});
    EXPECT_EQ(5, over.Status) << kind << ": " << over.Err;
    EXPECT_NE(std::string::npos, over.Err.find("40 x 28 pixels, more than --max-pixels allows")) << kind;
    EXPECT_EQ(0, Qveps({"convert", "--max-pixels", "1120", in, out}).Status) << kind;
  }
  ReportUnchecked(unchecked, std::size(kinds));
}

// -- PNG files made here chunk by chunk, with faults libpng reads past

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A chunk; its checksum spoilt where `spoilt` is set.
std::string PngChunk(const std::string& type, const std::string& data, bool spoilt = false) {
  return Be32(uint32_t(data.size())) + type + data + Be32(Crc32(type + data) ^ (spoilt ? 1u : 0u));
}

// A zlib stream of one stored block.
std::string Stored(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) a = (a + byte) % 65521, b = (b + a) % 65521;
  uint16_t size = uint16_t(bytes.size());
  return std::string("\x78\x01\x01", 3) + Le16(size) + Le16(uint16_t(~size)) + bytes + Be32(b << 16 | a);
}

// An 8 x 4 grey PNG with `extra` between its header and its rows, whose
// IDAT holds `rows` of them.
std::string FaultyPng(const std::string& extra, int rows = 4) {
  std::string ihdr = Be32(8) + Be32(4) + std::string("\x08\x00\x00\x00\x00", 5), raw;
  for (int y = 0; y < rows; ++y) raw += '\0' + std::string(8, char(30 * y + 10));
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + extra + PngChunk("IDAT", Stored(raw)) +
         PngChunk("IEND", "");
}

// A colour profile libpng cannot take: its header claims none of its length.
std::string WrongProfile() { return PngChunk("iCCP", std::string("ICC\0\0", 5) + Stored(std::string(132, '\0'))); }

struct PngFault {
  const char* Name;
  std::string Bytes;
  const char* Says;  // a word of the warning; null where the file is refused
};

// What libpng reads past is read, with a warning of the kind "dropped"
// naming it; rows the file does not hold are never made up.
TEST(PictureHostile, PngFaultsLibpngReadsPastAreWarnedOf) {
  std::vector<std::string> unchecked;
  const PngFault faults[] = {
      {"a wrong colour profile", FaultyPng(WrongProfile()), "iCCP"},
      {"an ancillary chunk's checksum", FaultyPng(PngChunk("pHYs", Be32(11811) + Be32(11811) + '\x01', true)), "pHYs"},
      {"a resolution of the wrong length", FaultyPng(PngChunk("pHYs", Be32(11811) + Be32(11811))), "pHYs"},
      {"the same fault twelve times", FaultyPng([] {
         std::string chunks;
         for (int i = 0; i < 12; ++i) chunks += PngChunk("tEXt", "Comment\0" + std::to_string(i), true);
         return chunks;
       }()),
       "tEXt"},
      {"rows the file does not hold", FaultyPng(WrongProfile(), 3), nullptr},
      {"a critical chunk's checksum", FaultyPng(PngChunk("PLTE", std::string(3, '\0'), true)), nullptr},
  };
  for (const PngFault& f : faults) {
    if (Unchecked(f.Name, {}, "png", &unchecked)) continue;
    std::string in = WriteFile(Dir() + "/fault.png", f.Bytes), out = Dir() + "/fault.out.pgm";
    std::remove(out.c_str());
    Result r = Qveps({"convert", "--json", in, out});
    if (f.Says == nullptr) {
      EXPECT_EQ(3, r.Status) << f.Name << ": " << r.Out << r.Err;
      EXPECT_FALSE(FileExists(out)) << f.Name;
      continue;
    }
    EXPECT_EQ(0, r.Status) << f.Name << ": " << r.Out << r.Err;
    EXPECT_EQ(std::string("P5\n8 4\n255\n") + std::string(8, '\x0a') + std::string(8, '\x28') + std::string(8, '\x46') +
                  std::string(8, '\x64'),
              ReadFile(out))
        << f.Name;
    std::string warning = "{\"kind\":\"dropped\",\"message\":\"libpng read past a fault in the PNG file";
    size_t at = r.Out.find(warning);
    EXPECT_NE(std::string::npos, at) << f.Name << ": " << r.Out;
    EXPECT_NE(std::string::npos, at == std::string::npos ? at : r.Out.find(f.Says, at)) << f.Name << ": " << r.Out;
    size_t notes = 0;
    for (size_t from = 0; (from = r.Out.find("\"dropped\"", from)) != std::string::npos; ++from) ++notes;
    EXPECT_LE(notes, 9u) << f.Name << ": " << r.Out;
  }
  ReportUnchecked(unchecked, std::size(faults));
}

// A build without a picture library refuses its kind in words, as an input
// (whatever the file holds) and as an output (before any work).
TEST(PictureHostile, KindsThisBuildLacksAreRefusedInWords) {
  const Claim kinds[] = {{"PNG", "png", PngClaim()},
                         {"TIFF", "tif", TiffClaim()},
                         {"JPEG", "jpg", JpegClaim()},
                         {"WebP", "webp", WebpClaim()}};
  std::string pgm = WriteFile(Dir() + "/pic.pgm", Pgm(4, 3, Pattern(4, 3)));
  int lacking = 0;
  for (const Claim& c : kinds) {
    if (Built(c.Kind)) continue;
    ++lacking;
    std::string words = std::string("this qveps was built without ") + c.Name + " support";
    std::string in = WriteFile(Dir() + "/in." + c.Kind, c.Bytes), out = Dir() + "/out." + c.Kind;
    Result read = Qveps({"convert", in, Dir() + "/out.pgm"});
    EXPECT_EQ(3, read.Status) << c.Name;
    EXPECT_EQ("qveps: " + in + ": " + words + "\n", read.Err) << c.Name;
    Result written = Qveps({"convert", pgm, out});
    EXPECT_EQ(2, written.Status) << c.Name;
    EXPECT_EQ(0u, written.Err.find("qveps: " + words + "; see qveps --help\n")) << c.Name << ": " << written.Err;
    EXPECT_FALSE(FileExists(out)) << c.Name;
  }
  if (lacking == 0) GTEST_SKIP() << "this qveps was built with every picture library";
}

}  // namespace
#endif
