// What the compression suites share: pictures of three looks, PNG's row
// filters undone as a decoder undoes them, and zlib streams inflated whole.
#ifndef QVEPS_TESTS_DEFLATE_SUPPORT_H
#define QVEPS_TESTS_DEFLATE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef QV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace deflatetest {

// Drawn: lines of text (a dozen glyphs of 6 x 9 bytes in black, grey and
// white, repeated in any order) and rules, on white; Smooth: gentle
// gradients with a little noise, as photographs are; Enlarged: a photograph
// blown up, gradients in steps of 8 pixels, most neighbours equal; Noisy:
// every byte its own.
enum class Look { Drawn, Smooth, Enlarged, Noisy };

inline uint8_t TextByte(size_t x, uint32_t y) {
  static const uint8_t kInks[3] = {0, 128, 255};
  uint32_t line = y / 14, dy = y % 14;
  if (y % 150 == 0) return 0;
  size_t cell = x / 7, dx = x % 7;
  if (dy < 2 || dy > 10 || dx == 6) return 255;
  uint32_t glyph = uint32_t((cell * 2654435761u + line * 40503u) >> 7) % 12;
  uint32_t mixed = (glyph * 9 + (dy - 2)) * 6 + uint32_t(dx);
  mixed = mixed * 1103515245u + 12345u;
  return kInks[(mixed >> 16) % 3];
}

inline std::vector<uint8_t> Pixels(size_t rowBytes, uint32_t height, Look look, uint32_t seed = 1) {
  std::vector<uint8_t> pixels(rowBytes * height);
  for (uint32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < rowBytes; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint8_t value = uint8_t(seed >> 24);
      if (look == Look::Drawn) value = TextByte(x, y);
      if (look == Look::Smooth) value = uint8_t((x / 3 + y) / 5 + x % 3 * 40 + (seed >> 30));
      if (look == Look::Enlarged) value = uint8_t((x / 24) * (y / 8 % 7 + 1) / 3 + x % 3 * 40 + (y / 8) % 5);
      pixels[y * rowBytes + x] = value;
    }
  return pixels;
}

inline int Predicted(int filter, int a, int b, int c) {
  switch (filter) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default: return 0;
  }
}

// The rows of filtered bytes (a tag byte before each row), reconstructed;
// false where a tag is no filter or the bytes are no whole rows.
inline bool Unfilter(const std::vector<uint8_t>& filtered, size_t rowBytes, uint32_t bpp, std::vector<uint8_t>* rows) {
  if (filtered.size() % (rowBytes + 1) != 0) return false;
  size_t height = filtered.size() / (rowBytes + 1);
  rows->assign(rowBytes * height, 0);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* in = filtered.data() + y * (rowBytes + 1);
    if (in[0] > 4) return false;
    uint8_t* row = rows->data() + y * rowBytes;
    const uint8_t* above = y > 0 ? row - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      int a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0, c = above && i >= bpp ? above[i - bpp] : 0;
      row[i] = uint8_t(in[1 + i] + Predicted(in[0], a, b, c));
    }
  }
  return true;
}

#ifdef QV_HAVE_ZLIB
// Exactly one zlib stream, its Adler-32 checked; false where the bytes are
// anything else (damaged, cut short, or more after the end).
inline bool Inflate(const uint8_t* bytes, size_t size, std::vector<uint8_t>* out) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  out->clear();
  z.next_in = const_cast<uint8_t*>(bytes);
  z.avail_in = uInt(size);
  int status = Z_OK;
  uint8_t buffer[1 << 16];
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}
#endif

}  // namespace deflatetest

#endif
