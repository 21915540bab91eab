// Files of the picture formats that are cut short, damaged, or claim more
// pixels than they could hold: each is refused with an error in words and a
// status of its own, no output, and no crash (the suite runs under the
// sanitizers too).
#include "cli_runner.h"
#include "picture_files.h"
#include "testhost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// -- Memory before data: files that claim large pictures and hold little
// of them, and one that holds a large picture in a few hundred KB

// qveps run to its end, with the most memory it had resident.
struct Measured {
  int Status = -1;
  uint64_t PeakBytes = 0;
  std::string Err;
};

#if defined(__SANITIZE_ADDRESS__)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

// A reader that took what a file claims would take gigabytes: qveps runs
// held to kMostBytes, by its address space (or, where the sanitizer's
// shadow fills that, by the sanitizer's own limit on what is resident).
const uint64_t kMostBytes = uint64_t(3) << 30;
// The sanitizer marks the room a picture sets aside in its shadow, an
// eighth of it resident: of at most a GiB here.
const uint64_t kShadow = kSanitized ? (uint64_t(1) << 30) / 8 : 0;

pid_t StartHeld(const std::vector<std::string>& args, int err) {
  struct rlimit was = {};
  ::getrlimit(RLIMIT_AS, &was);
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string saved = options != nullptr ? options : "";
  if (kSanitized) {
    std::string held = saved + ":hard_rss_limit_mb=" + std::to_string(kMostBytes >> 20);
    ::setenv("ASAN_OPTIONS", held.c_str(), 1);
  } else {
    struct rlimit held = was;
    held.rlim_cur = std::min<rlim_t>(was.rlim_max, rlim_t(kMostBytes));
    ::setrlimit(RLIMIT_AS, &held);
  }
  pid_t child = StartQveps(args, "", -1, err);
  ::setrlimit(RLIMIT_AS, &was);
  if (options != nullptr)
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
  return child;
}

Measured Measure(const std::vector<std::string>& args) {
  Measured m;
  std::string err = Dir() + "/measured.err";
  int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = StartHeld(args, fd);
  ::close(fd);
  int status = 0;
  struct rusage usage = {};
  if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) m.Status = WEXITSTATUS(status);
  m.PeakBytes = uint64_t(usage.ru_maxrss) * 1024;
  m.Err = ReadFile(err);
  return m;
}

// A classic little-endian TIFF of one directory, its entries' values that
// do not fit in them stored after it; `data` at offset 8.
struct TiffEntry {
  uint16_t Tag, Type;
  uint32_t Count;
  std::string Value;  // Count values of the type, little-endian
};
std::string HandTiff(std::vector<TiffEntry> entries, const std::string& data) {
  std::string file = std::string("II*\0", 4) + Le32(uint32_t(8 + data.size())) + data, values;
  size_t valuesAt = file.size() + 2 + 12 * entries.size() + 4;
  file += Le16(uint16_t(entries.size()));
  for (const TiffEntry& e : entries) {
    file += Le16(e.Tag) + Le16(e.Type) + Le32(e.Count);
    if (e.Value.size() <= 4) {
      file += e.Value + std::string(4 - e.Value.size(), '\0');
      continue;
    }
    file += Le32(uint32_t(valuesAt + values.size()));
    values += e.Value;
  }
  return file + Le32(0) + values;
}
std::string Shorts(uint16_t value, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += Le16(value);
  return s;
}
std::string Longs(uint32_t value, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += Le32(value);
  return s;
}

// A zlib stream of `count` zero bytes in fixed Huffman codes: a literal,
// then matches of 258 at distance 1 (13 bits each), then literals.
std::string Zeros(uint64_t count) {
  std::string out = "\x78\x01";
  uint32_t bits = 0;
  int held = 0;
  auto put = [&](uint32_t code, int length, bool reversed) {
    for (int i = 0; i < length; ++i) {
      uint32_t bit = reversed ? (code >> (length - 1 - i)) & 1 : (code >> i) & 1;
      bits |= bit << held;
      if (++held == 8) out += char(bits), bits = 0, held = 0;
    }
  };
  put(1, 1, false), put(1, 2, false);  // the last block, fixed codes
  uint64_t left = count;
  put(0x30, 8, true), --left;                                            // literal 0
  for (; left >= 258; left -= 258) put(0xC5, 8, true), put(0, 5, true);  // length 258, distance 1
  for (; left > 0; --left) put(0x30, 8, true);
  put(0, 7, true);  // end of block
  if (held > 0) out += char(bits);
  return out + Be32(uint32_t(count % 65521) << 16 | 1);
}

const std::string kJpegTables =
    std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01') +  // a quantization table
    std::string("\xFF\xC0\x00\x11\x08\x40\x00\x3F\xFF\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19) +  // 16383 x 16384
    std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 14);

// Its samples YCbCr (read through libtiff's RGBA reader) or RGB (read as
// they are): either way libjpeg finds the data cut short, which libtiff
// only warns of.
std::string JpegInTiff(bool ycbcr) {
  std::string strip = "\xFF\xD8" + kJpegTables;
  for (int i = 0; strip.size() < 3900; ++i) strip += char(i * 7);
  std::vector<TiffEntry> entries = {{256, 4, 1, Le32(16383)},
                                    {257, 4, 1, Le32(16384)},
                                    {258, 3, 3, Shorts(8, 3)},
                                    {259, 3, 1, Le16(7)},  // JPEG
                                    {262, 3, 1, Le16(ycbcr ? 6 : 2)},
                                    {273, 4, 1, Le32(8)},
                                    {277, 3, 1, Le16(3)},
                                    {278, 4, 1, Le32(16384)},
                                    {279, 4, 1, Le32(uint32_t(strip.size()))}};
  if (ycbcr) entries.push_back({530, 3, 2, Shorts(2, 2)});
  return HandTiff(entries, strip);
}

// 1000 x 1000 pixels of 65535 planes, one strip each.
std::string ManyPlanes() {
  const uint16_t planes = 65535;
  return HandTiff({{256, 4, 1, Le32(1000)},
                   {257, 4, 1, Le32(1000)},
                   {258, 3, planes, Shorts(8, planes)},
                   {259, 3, 1, Le16(8)},
                   {262, 3, 1, Le16(1)},
                   {273, 4, planes, Longs(8, planes)},
                   {277, 3, 1, Le16(planes)},
                   {278, 4, 1, Le32(1000)},
                   {279, 4, planes, Longs(16, planes)},
                   {284, 3, 1, Le16(2)}},
                  std::string(16, '\0'));
}

// 4096 x 4096 pixels of RGBA, all of them in a single Deflate strip.
const uint32_t kBombSide = 4096;
std::string DeflateBomb() {
  std::string strip = Zeros(uint64_t(kBombSide) * kBombSide * 4);
  return HandTiff({{256, 4, 1, Le32(kBombSide)},
                   {257, 4, 1, Le32(kBombSide)},
                   {258, 3, 4, Shorts(8, 4)},
                   {259, 3, 1, Le16(8)},
                   {262, 3, 1, Le16(2)},
                   {273, 4, 1, Le32(8)},
                   {277, 3, 1, Le16(4)},
                   {278, 4, 1, Le32(kBombSide)},
                   {279, 4, 1, Le32(uint32_t(strip.size()))},
                   {338, 3, 1, Le16(2)}},
                  strip);
}

std::string HeaderOnlyPng() {
  std::string ihdr = Be32(16384) + Be32(16384) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", "\x78\x01") +
         PngChunk("IEND", "");
}

std::string HeaderOnlyWebp(bool lossless) {
  std::string frame = lossless ? "\x2F" + Le32(16382 | 16382u << 14) + std::string(660, '\0')
                               : Le32(0x10 | 600 << 5).substr(0, 3) + "\x9D\x01\x2A" + Le16(16383) + Le16(16383) +
                                     std::string(640, '\0');
  std::string chunk = std::string(lossless ? "VP8L" : "VP8 ") + Le32(uint32_t(frame.size())) + frame;
  return "RIFF" + Le32(uint32_t(4 + chunk.size())) + "WEBP" + chunk;
}

struct Appetite {
  const char* Name;
  const char* Kind;
  std::string Bytes;
  int Status;
  const char* Says;    // words of the error; null where it converts
  uint64_t MostBytes;  // resident beyond what a tiny picture's conversion takes
};

// No reader commits memory for rows a file does not hold, and the TIFF
// reader holds one copy of a picture however few strips hold it.
TEST(PictureHostile, MemoryFollowsTheDataAFileHolds) {
  const uint64_t kMiB = 1 << 20, bomb = uint64_t(kBombSide) * kBombSide * 4;
  const Appetite cases[] = {
      {"a JPEG's headers alone", "jpg", "\xFF\xD8" + kJpegTables, 3, "damaged", 32 * kMiB},
      {"a PNG's header alone", "png", HeaderOnlyPng(), 3, "damaged", 32 * kMiB},
      {"a raw PPM's header", "ppm", "P6 16384 16384 255\n" + std::string(680, '\x80'), 3,
       "the PNM file is cut short: it holds 680 of 805306368 bytes", 32 * kMiB},
      {"a PAM's header", "pam", "P7\nWIDTH 16384\nHEIGHT 16384\nDEPTH 4\nMAXVAL 65535\nENDHDR\n" + std::string(9, 'x'),
       3, "the PNM file is cut short: it holds 9 of 2147483648 bytes", 32 * kMiB},
      {"a plain PGM's header", "pgm", "P2 16384 16384 255\n1 2 3", 3,
       "the PNM file is cut short: it holds 5 of the at least 536870911 bytes its samples take as text", 32 * kMiB},
      {"a lossy WebP's headers", "webp", HeaderOnlyWebp(false), 3, "the WebP file is cut short", 32 * kMiB},
      {"a lossless WebP's headers", "webp", HeaderOnlyWebp(true), 3, "damaged", 32 * kMiB},
      {"a YCbCr JPEG-in-TIFF of 4 KB", "tif", JpegInTiff(true), 3, "damaged", 32 * kMiB},
      {"an RGB JPEG-in-TIFF of 4 KB", "tif", JpegInTiff(false), 3, "the TIFF file is damaged: Corrupt JPEG data",
       32 * kMiB},
      {"65535 planes of a million pixels", "tif", ManyPlanes(), 5, "65535 planes need 1000000 bytes each", 32 * kMiB},
      {"a Deflate bomb", "tif", DeflateBomb(), 0, nullptr, bomb / 4},
  };
  std::string tiny = WriteFile(Dir() + "/tiny.pgm", "P5 1 1 255\n\x80");
  Measured baseline = Measure({"convert", tiny, Dir() + "/tiny.pam"});
  ASSERT_EQ(0, baseline.Status) << baseline.Err;
  std::vector<std::string> unchecked;
  for (const Appetite& c : cases) {
    if (Unchecked(c.Name, {}, c.Kind, &unchecked)) continue;
    std::string in = WriteFile(Dir() + "/appetite." + c.Kind, c.Bytes), out = Dir() + "/appetite.out.pam";
    EXPECT_LT(c.Bytes.size(), 700u << 10) << c.Name;
    Measured m = Measure({"convert", in, out});
    EXPECT_EQ(c.Status, m.Status) << c.Name << ": " << m.Err;
    if (c.Says != nullptr) {
      EXPECT_NE(std::string::npos, m.Err.find(c.Says)) << c.Name << ": " << m.Err;
    }
    uint64_t picture = c.Says == nullptr ? bomb : 0;
    EXPECT_LT(m.PeakBytes, baseline.PeakBytes + picture + c.MostBytes + kShadow)
        << c.Name << ": " << m.PeakBytes / kMiB << " MiB resident, a tiny picture's " << baseline.PeakBytes / kMiB;
    std::remove(out.c_str());
  }
  ReportUnchecked(unchecked, std::size(cases));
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
