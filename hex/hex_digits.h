// Hex digits in bulk for the filter's loader and writer and the EPS writer:
// vector routines where the processor has them, chosen once when the code is
// loaded, and the portable routines they must match byte for byte.
#ifndef QV_HEX_DIGITS_H
#define QV_HEX_DIGITS_H

#include <cstdint>

enum HexPath : int32_t {
  HEX_PATH_PORTABLE = 0,  // 64-bit lanes on little-endian machines, bytes elsewhere
  HEX_PATH_SSE2 = 1,
  HEX_PATH_AVX2 = 2,
  HEX_PATH_AVX512 = 3,  // byte compression (VBMI2) passes over line breaks in the block; AVX2 for the rest
};

// The bytes hex text may hold between and within its pairs.
inline bool IsHexSkipped(uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; }

inline bool IsHexDigit(uint8_t c) { return uint8_t(c - '0') < 10 || uint8_t((c | 0x20) - 'a') < 6; }

// The value of a hex digit, by arithmetic: the low four bits, plus 9 for the
// letters (bit 6 set).
inline uint8_t HexDigitValue(uint8_t c) { return uint8_t((c & 0x0F) + 9 * (c >> 6)); }

// Decodes hex text into at most limit bytes at out: digits pair in the
// order they come, spaces and line breaks anywhere among them are passed
// over. Stops before the first other byte, right after the digit that
// completes limit bytes, or at the end of the text. Returns the bytes
// completed and sets *used to the text taken. *half is set when one more
// digit was taken: its value is the high half of out[returned], the low
// half 0.
uint32_t DecodeHexText(const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit, uint32_t* used,
                       bool* half);

// count bytes as 2 x count upper-case hex digits at text.
void EncodeHex(const uint8_t* bytes, uint32_t count, char* text);

// The same through one chosen path, for the tests that compare the paths;
// a path the processor lacks must not be asked for.
bool HexPathAvailable(HexPath path);
uint32_t DecodeHexTextWith(HexPath path, const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit,
                           uint32_t* used, bool* half);
void EncodeHexWith(HexPath path, const uint8_t* bytes, uint32_t count, char* text);

// The leading run of hex digit pairs of text (textLength bytes) into at
// most limit bytes at out; returns how many bytes it wrote, the text used
// being twice that. Every path stops at the same place: the first pair that
// is not two hex digits, the end of the text or limit, whichever comes
// first. The bulk step of the text walk on every path.
uint32_t DecodeHexPairsWith(HexPath path, const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit);

#endif
