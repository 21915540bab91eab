// What the compression suites share: test pictures of four looks. They
// read what is made back with eps_decoders.h's Unpredict and Inflate.
#ifndef QVEPS_TESTS_DEFLATE_SUPPORT_H
#define QVEPS_TESTS_DEFLATE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace deflatetest

#endif
