// UTF-16 and UTF-8, one code point at a time: names reach the filter and
// the kernel as UTF-16 and the system as UTF-8. Strict both ways: a lone
// surrogate, an overlong form, a surrogate or a value past U+10FFFF in
// UTF-8 is no text. Each caller keeps its own bounds and its own answer to
// text that is not text.
#ifndef QV_UTF16_H
#define QV_UTF16_H

#include <cstddef>
#include <cstdint>

// The code point at text[*at] (moved past it); false for a lone surrogate.
// A high surrogate takes its low one only from below `end`.
inline bool NextUtf16(const char16_t* text, size_t end, size_t* at, uint32_t* code) {
  uint32_t unit = text[*at];
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    uint32_t low = *at + 1 < end ? text[*at + 1] : 0;
    if (low < 0xDC00 || low > 0xDFFF) return false;
    *code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    *at += 2;
    return true;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
  *code = unit;
  *at += 1;
  return true;
}

// The UTF-8 bytes of a code point, into out; how many (1 to 4).
inline uint32_t EncodeUtf8(uint32_t code, char out[4]) {
  if (code < 0x80) {
    out[0] = char(code);
    return 1;
  }
  uint32_t bytes = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  static const uint8_t lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out[0] = char(lead[bytes] | (code >> (6 * (bytes - 1))));
  for (uint32_t k = 1; k < bytes; ++k) out[k] = char(0x80 | ((code >> (6 * (bytes - 1 - k))) & 0x3F));
  return bytes;
}

// The code point at text[*at] of `length` bytes (moved past it); false for
// bytes that are not UTF-8, or that the text ends inside.
inline bool NextUtf8(const unsigned char* text, size_t length, size_t* at, uint32_t* code) {
  uint32_t c = text[*at];
  uint32_t extra = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 4;
  if (extra == 4 || extra > length - *at - 1) return false;
  uint32_t value = extra == 0 ? c : c & (0x3Fu >> extra);
  for (uint32_t k = 1; k <= extra; ++k) {
    uint32_t d = text[*at + k];
    if ((d & 0xC0) != 0x80) return false;
    value = value << 6 | (d & 0x3F);
  }
  static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *code = value;
  *at += extra + 1;
  return true;
}

// The UTF-16 units of a code point, into out; how many (1 or 2).
inline uint32_t EncodeUtf16(uint32_t code, char16_t out[2]) {
  if (code < 0x10000) {
    out[0] = char16_t(code);
    return 1;
  }
  out[0] = char16_t(0xD800 + ((code - 0x10000) >> 10));
  out[1] = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
  return 2;
}

#endif
