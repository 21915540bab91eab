// The hex digit paths against a reference written here a byte at a time:
// every vector path the processor has must decode (pairs alone, and text
// with its blanks) and encode exactly as the reference does, on random text
// built to stop the blocks anywhere (line breaks, spaces, bytes that are not
// digits, bytes above 0x7F, the end of the text, the caller's limit) and on
// every fuzz corpus and crasher file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex_digits.h"
#include "testhost.h"

namespace {

int Value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The leading pairs of two digits, at most limit of them.
std::vector<uint8_t> ReferenceDecode(const uint8_t* text, size_t length, size_t limit) {
  std::vector<uint8_t> out;
  out.reserve(limit < length / 2 ? limit : length / 2);
  for (size_t i = 0; i + 1 < length && out.size() < limit; i += 2) {
    int high = Value(text[i]), low = Value(text[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(uint8_t(high << 4 | low));
  }
  return out;
}

// Text: digits paired in order, blanks passed over, up to the first other
// byte, the digit completing limit bytes or the end.
struct TextResult {
  std::vector<uint8_t> Bytes;  // with the half byte last, when there is one
  size_t Used = 0;
  bool Half = false;
};

TextResult ReferenceText(const uint8_t* text, size_t length, size_t limit) {
  TextResult r;
  size_t digits = 0;
  for (; r.Used < length && digits < 2 * limit; ++r.Used) {
    uint8_t c = text[r.Used];
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (Value(c) < 0) break;
    if (digits % 2 == 0)
      r.Bytes.push_back(uint8_t(Value(c) << 4));
    else
      r.Bytes.back() |= uint8_t(Value(c));
    ++digits;
  }
  r.Half = digits % 2 != 0;
  return r;
}

const uint8_t kCanary = 0xA5;

// Decodes through path and checks the count, the bytes and that nothing
// past them was written; returns the count.
size_t ExpectDecodeAsReference(HexPath path, const uint8_t* text, size_t length, uint32_t limit,
                               const std::string& what, size_t at = 0) {
  static std::vector<uint8_t> out;
  out.assign(limit + 64, kCanary);
  uint32_t got = DecodeHexPairsWith(path, text, uint32_t(length), out.data(), limit);
  std::vector<uint8_t> expected = ReferenceDecode(text, length, limit);
  EXPECT_EQ(expected.size(), got) << what << " at " << at;
  if (expected.size() != got) return expected.size();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << what << " at " << at;
  auto written = std::find_if(out.begin() + got, out.end(), [](uint8_t b) { return b != kCanary; });
  EXPECT_TRUE(written == out.end()) << what << " at " << at << ": byte " << (written - out.begin()) << " written";
  return got;
}

// The same for text with its blanks: the count, the half, the text used.
size_t ExpectTextAsReference(HexPath path, const uint8_t* text, size_t length, uint32_t limit, const std::string& what,
                             size_t at = 0) {
  static std::vector<uint8_t> out;
  out.assign(limit + 64, kCanary);
  uint32_t used = 0;
  bool half = true;
  uint32_t got = DecodeHexTextWith(path, text, uint32_t(length), out.data(), limit, &used, &half);
  TextResult expected = ReferenceText(text, length, limit);
  EXPECT_EQ(expected.Bytes.size(), got + (half ? 1u : 0u)) << what << " at " << at;
  EXPECT_EQ(expected.Half, half) << what << " at " << at;
  EXPECT_EQ(expected.Used, used) << what << " at " << at;
  if (expected.Bytes.size() != got + (half ? 1u : 0u)) return expected.Used;
  EXPECT_TRUE(std::equal(expected.Bytes.begin(), expected.Bytes.end(), out.begin())) << what << " at " << at;
  auto written =
      std::find_if(out.begin() + ptrdiff_t(expected.Bytes.size()), out.end(), [](uint8_t b) { return b != kCanary; });
  EXPECT_TRUE(written == out.end()) << what << " at " << at << ": byte " << (written - out.begin()) << " written";
  return expected.Used;
}

// Walks a whole text the way the loader does: the bulk routine, then one
// byte past wherever it stopped; the limit cycles so rows end anywhere too.
void ExpectWalkAsReference(HexPath path, const std::vector<uint8_t>& text, const std::string& what) {
  uint32_t limit = 1;
  for (size_t at = 0; at < text.size() && !::testing::Test::HasFailure(); limit = limit % 97 + 1) {
    size_t got = ExpectDecodeAsReference(path, text.data() + at, text.size() - at, limit, what, at);
    at += 2 * got + (got < limit ? 1 : 0);
  }
  limit = 1;
  for (size_t at = 0; at < text.size() && !::testing::Test::HasFailure(); limit = limit % 211 + 1) {
    size_t used = ExpectTextAsReference(path, text.data() + at, text.size() - at, limit, what + " (text)", at);
    at += used + 1;
  }
}

std::string ReferenceEncode(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
  return text;
}

// Text mostly of digits of both cases, with the bytes that stop a block.
std::vector<uint8_t> RandomText(std::mt19937* random, size_t length) {
  static const char digits[] = "0123456789abcdefABCDEF";
  static const uint8_t others[] = {'\r', '\n', ' ',  'g',  'G',  '/',  ':',  '@',
                                   '`',  0,    0x7F, 0x80, 0xB0, 0xC1, 0xE6, 0xFF};
  std::vector<uint8_t> text(length);
  for (uint8_t& c : text) {
    uint32_t pick = (*random)();
    c = pick % 61 == 0 ? others[(pick >> 8) % sizeof others] : uint8_t(digits[(pick >> 8) % 22]);
  }
  return text;
}

// Lines of digits as other programs write them: any length, ended by one
// to three blanks, now and then a byte that stops the text.
std::vector<uint8_t> RandomLines(std::mt19937* random, size_t length) {
  static const char digits[] = "0123456789abcdefABCDEF";
  static const uint8_t blanks[] = {'\r', '\n', ' '};
  static const uint8_t others[] = {'g', '%', 0, '\t', 0x80, 0xFF};
  std::vector<uint8_t> text;
  while (text.size() < length) {
    uint32_t line = (*random)() % 4 == 0 ? (*random)() % 8 : (*random)() % 160;
    for (uint32_t i = 0; i < line; ++i) text.push_back(uint8_t(digits[(*random)() % 22]));
    for (uint32_t i = 0, n = 1 + (*random)() % 3; i < n; ++i) text.push_back(blanks[(*random)() % 3]);
    if ((*random)() % 40 == 0) text.push_back(others[(*random)() % sizeof others]);
  }
  text.resize(length);
  return text;
}

class HexPaths : public ::testing::TestWithParam<HexPath> {
 protected:
  void SetUp() override {
    if (!HexPathAvailable(GetParam())) GTEST_SKIP() << "this processor lacks the instructions of this path";
  }
};

TEST_P(HexPaths, DecodeAsTheReferenceOnRandomText) {
  std::mt19937 random(1234 + GetParam());
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> text = RandomText(&random, random() % 400);
    uint32_t limit = random() % 3 == 0 ? uint32_t(text.size()) : uint32_t(random() % 220);
    ExpectDecodeAsReference(GetParam(), text.data(), text.size(), limit, "round", size_t(round));
    if (HasFailure()) return;
  }
}

TEST_P(HexPaths, DecodeTextAsTheReference) {
  std::mt19937 random(777 + GetParam());
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> text =
        round % 2 == 0 ? RandomLines(&random, random() % 1200) : RandomText(&random, random() % 400);
    uint32_t limit = random() % 3 == 0 ? uint32_t(text.size()) : uint32_t(random() % 600);
    ExpectTextAsReference(GetParam(), text.data(), text.size(), limit, "round", size_t(round));
    if (HasFailure()) return;
  }
}

TEST_P(HexPaths, DecodeAsTheReferenceOnEveryCorpusFile) {
  namespace fs = std::filesystem;
  size_t files = 0;
  for (const char* dir : {"/fuzz/corpus", "/tests/crashers"}) {
    fs::path root = fs::u8path(testhost::SourceDir() + dir);
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      ExpectWalkAsReference(GetParam(), std::vector<uint8_t>(bytes.begin(), bytes.end()), entry.path().u8string());
      if (HasFailure()) return;
      ++files;
    }
  }
  if (files == 0) GTEST_SKIP() << "the fuzz corpora are not reachable from this build";
}

TEST_P(HexPaths, EncodeAsTheReference) {
  std::mt19937 random(99 + GetParam());
  for (uint32_t count = 0; count < 300; ++count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = uint8_t(random());
    if (count == 256)
      for (uint32_t i = 0; i < count; ++i) bytes[i] = uint8_t(i);
    std::vector<char> text(2 * count + 64, char(kCanary));
    EncodeHexWith(GetParam(), bytes.data(), count, text.data());
    ASSERT_EQ(ReferenceEncode(bytes), std::string(text.data(), 2 * count)) << count << " bytes";
    for (size_t i = 2 * count; i < text.size(); ++i) ASSERT_EQ(char(kCanary), text[i]) << count << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(, HexPaths,
                         ::testing::Values(HEX_PATH_PORTABLE, HEX_PATH_SSE2, HEX_PATH_AVX2, HEX_PATH_AVX512),
                         [](const ::testing::TestParamInfo<HexPath>& info) {
                           return std::string(info.param == HEX_PATH_AVX512 ? "Avx512"
                                              : info.param == HEX_PATH_AVX2 ? "Avx2"
                                              : info.param == HEX_PATH_SSE2 ? "Sse2"
                                                                            : "Portable");
                         });

}  // namespace
