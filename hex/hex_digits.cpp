// Hex digits in bulk. The vector routines are compiled for their
// instruction sets function by function and taken only when the running
// processor reports them, so one build serves every x86 processor; other
// machines use the portable routines. No lookup table: digit values and
// digit characters are computed, in every path.
#include "hex_digits.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define HEX_DIGITS_X86 1
#include <immintrin.h>
#endif

namespace {

// The characters one block of each vector path reads: a block is taken
// only where the text holds all of them.
const uint32_t kSseDigits = 32, kAvxDigits = 64, kAvx512Block = 64;

// The upper-case digit of a nibble: '0'..'9', then 'A'..'F'.
char DigitOf(uint32_t nibble) { return char(nibble < 10 ? '0' + nibble : 'A' - 10 + nibble); }

// Eight hex digits at p as four bytes, eight lanes at a time; false when
// any of the eight is not a hex digit. Lanes of bytes below 0x80 never carry
// into each other.
bool DecodeEightDigits(const uint8_t* p, uint8_t* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t x;
  memcpy(&x, p, 8);
  if (x & highs) return false;
  uint64_t folded = x | 0x2020202020202020ull;
  uint64_t digit = (x + (0x80 - '0') * ones) & ~(x + (0x7F - '9') * ones);
  uint64_t letter = (folded + (0x80 - 'a') * ones) & ~(folded + (0x7F - 'f') * ones);
  if (((digit | letter) & highs) != highs) return false;
  uint64_t v = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 6) & ones) * 9;
  uint64_t pairs = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFull;
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFull;
  pairs = (pairs | (pairs >> 16)) & 0xFFFFFFFFull;
  uint32_t four = uint32_t(pairs);
  memcpy(out, &four, 4);
  return true;
#else
  (void)p;
  (void)out;
  return false;
#endif
}

uint32_t DecodePortable(const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit) {
  uint32_t done = 0;
  uint32_t pairs = textLength / 2 < limit ? textLength / 2 : limit;
  while (pairs - done >= 4 && DecodeEightDigits(text + 2 * done, out + done)) done += 4;
  for (; done < pairs; ++done) {
    uint8_t high = text[2 * done], low = text[2 * done + 1];
    if (!IsHexDigit(high) || !IsHexDigit(low)) break;
    out[done] = uint8_t(HexDigitValue(high) << 4 | HexDigitValue(low));
  }
  return done;
}

void EncodePortable(const uint8_t* bytes, uint32_t count, char* text) {
  for (uint32_t i = 0; i < count; ++i) {
    text[2 * i] = DigitOf(bytes[i] >> 4);
    text[2 * i + 1] = DigitOf(bytes[i] & 0xF);
  }
}

// How many leading pairs of a block are two hex digits, at most wanted;
// bit i of valid is set where character i of the block is a digit.
uint32_t LeadingPairs(uint64_t valid, uint32_t wanted) {
  if (~valid == 0) return wanted;
  uint32_t pairs = uint32_t(__builtin_ctzll(~valid)) / 2;
  return pairs < wanted ? pairs : wanted;
}

#ifdef HEX_DIGITS_X86

// Sixteen characters: their digit values, and a bit mask of the lanes that
// are hex digits. Letters are bit 6 set; their value is the low nibble + 9.
inline __attribute__((target("sse2"), always_inline)) __m128i ValuesSse2(__m128i x, uint32_t* valid) {
  const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const __m128i l = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
  *valid = uint32_t(_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)));
  return _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)), _mm_and_si128(isLetter, _mm_set1_epi8(9)));
}

// Eight 16-bit lanes of (first digit, second digit) as their bytes, each
// in the low half of its lane.
inline __attribute__((target("sse2"), always_inline)) __m128i PairsSse2(__m128i values) {
  return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8)), _mm_set1_epi16(0x00FF));
}

__attribute__((target("sse2"))) uint32_t DecodeSse2(const uint8_t* text, uint32_t textLength, uint8_t* out,
                                                    uint32_t limit) {
  uint32_t done = 0;
  while (done < limit && textLength - 2 * done >= kSseDigits) {
    const uint8_t* p = text + 2 * done;
    uint32_t valid0, valid1;
    __m128i v0 = ValuesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), &valid0);
    __m128i v1 = ValuesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), &valid1);
    __m128i bytes = _mm_packus_epi16(PairsSse2(v0), PairsSse2(v1));
    uint32_t wanted = limit - done < 16 ? limit - done : 16;
    uint32_t pairs = LeadingPairs(uint64_t(valid0 | valid1 << 16), wanted);
    if (pairs == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), bytes);
    } else {
      // Through a copy: no byte past the pairs is written.
      uint8_t block[16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block), bytes);
      memcpy(out + done, block, pairs);
    }
    done += pairs;
    if (pairs < wanted) return done;
  }
  return done + DecodePortable(text + 2 * done, textLength - 2 * done, out + done, limit - done);
}

__attribute__((target("sse2"))) void EncodeBlockSse2(const uint8_t* bytes, char* text) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
  __m128i low = _mm_and_si128(b, nibble);
  __m128i n0 = _mm_unpacklo_epi8(high, low), n1 = _mm_unpackhi_epi8(high, low);
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), gap = _mm_set1_epi8('A' - '9' - 1);
  n0 = _mm_add_epi8(_mm_add_epi8(n0, zero), _mm_and_si128(_mm_cmpgt_epi8(n0, nine), gap));
  n1 = _mm_add_epi8(_mm_add_epi8(n1, zero), _mm_and_si128(_mm_cmpgt_epi8(n1, nine), gap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text), n0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16), n1);
}

// Whole blocks, then one last block that overlaps the one before and
// writes the same characters again.
__attribute__((target("sse2"))) void EncodeSse2(const uint8_t* bytes, uint32_t count, char* text) {
  if (count < 16) return EncodePortable(bytes, count, text);
  uint32_t i = 0;
  for (; count - i >= 16; i += 16) EncodeBlockSse2(bytes + i, text + 2 * i);
  if (i < count) EncodeBlockSse2(bytes + count - 16, text + 2 * (count - 16));
}

inline __attribute__((target("avx2"), always_inline)) __m256i ValuesAvx2(__m256i x, uint32_t* valid) {
  const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
  const __m256i l = _mm256_sub_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
  *valid = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)));
  return _mm256_add_epi8(_mm256_and_si256(x, _mm256_set1_epi8(0x0F)), _mm256_and_si256(isLetter, _mm256_set1_epi8(9)));
}

inline __attribute__((target("avx2"), always_inline)) __m256i PairsAvx2(__m256i values) {
  return _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(values, 4), _mm256_srli_epi16(values, 8)),
                          _mm256_set1_epi16(0x00FF));
}

__attribute__((target("avx2"))) uint32_t DecodeAvx2(const uint8_t* text, uint32_t textLength, uint8_t* out,
                                                    uint32_t limit) {
  uint32_t done = 0;
  while (done < limit && textLength - 2 * done >= kAvxDigits) {
    const uint8_t* p = text + 2 * done;
    uint32_t valid0, valid1;
    __m256i v0 = ValuesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), &valid0);
    __m256i v1 = ValuesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), &valid1);
    // The pack works within 128-bit halves; the permute puts the four
    // quarters back in text order.
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(PairsAvx2(v0), PairsAvx2(v1)), 0xD8);
    uint32_t wanted = limit - done < 32 ? limit - done : 32;
    uint32_t pairs = LeadingPairs(uint64_t(valid0) | uint64_t(valid1) << 32, wanted);
    if (pairs == 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), bytes);
    } else {
      uint8_t block[32];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(block), bytes);
      memcpy(out + done, block, pairs);
    }
    done += pairs;
    if (pairs < wanted) return done;
  }
  return done + DecodeSse2(text + 2 * done, textLength - 2 * done, out + done, limit - done);
}

__attribute__((target("avx2"))) void EncodeBlockAvx2(const uint8_t* bytes, char* text) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  __m256i high = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble);
  __m256i low = _mm256_and_si256(b, nibble);
  // The unpacks interleave within 128-bit halves: bytes 0-7 and 16-23, then
  // 8-15 and 24-31; the two permutes take the halves in text order.
  __m256i lo = _mm256_unpacklo_epi8(high, low), hi = _mm256_unpackhi_epi8(high, low);
  __m256i n0 = _mm256_permute2x128_si256(lo, hi, 0x20), n1 = _mm256_permute2x128_si256(lo, hi, 0x31);
  const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9), gap = _mm256_set1_epi8('A' - '9' - 1);
  n0 = _mm256_add_epi8(_mm256_add_epi8(n0, zero), _mm256_and_si256(_mm256_cmpgt_epi8(n0, nine), gap));
  n1 = _mm256_add_epi8(_mm256_add_epi8(n1, zero), _mm256_and_si256(_mm256_cmpgt_epi8(n1, nine), gap));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), n0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 32), n1);
}

__attribute__((target("avx2"))) void EncodeAvx2(const uint8_t* bytes, uint32_t count, char* text) {
  if (count < 32) return EncodeSse2(bytes, count, text);
  uint32_t i = 0;
  for (; count - i >= 32; i += 32) EncodeBlockAvx2(bytes + i, text + 2 * i);
  if (i < count) EncodeBlockAvx2(bytes + count - 32, text + 2 * (count - 32));
}

#define HEX_AVX512 target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,popcnt")

// The bytes of 32 pairs of hex digits (the first of each pair in the low
// half of its 16-bit lane), in the low 32 lanes; letters are bit 6 set.
inline __attribute__((HEX_AVX512, always_inline)) __m512i PairBytesAvx512(__m512i digits) {
  const __mmask64 letters = _mm512_test_epi8_mask(digits, _mm512_set1_epi8(0x40));
  const __m512i values = _mm512_add_epi8(_mm512_and_si512(digits, _mm512_set1_epi8(0x0F)),
                                         _mm512_maskz_mov_epi8(letters, _mm512_set1_epi8(9)));
  const __m512i pairs = _mm512_or_si512(_mm512_slli_epi16(values, 4), _mm512_srli_epi16(values, 8));
  // The low byte of each lane, by compression: the narrowing move is twice
  // as slow on some processors.
  return _mm512_maskz_compress_epi8(0x5555555555555555ull, pairs);
}

// Hex text with its line breaks, 64 bytes a block. The digits of a block
// are compressed together, behind a digit left over from the block before,
// then paired as in the other paths; a block of 64 digits with nothing left
// over takes the short way. The text advances a whole block at a time
// unless the block ends the run, so one block does not wait on the last.
// Returns the bytes completed; *at, *half and *pending say where the text
// stopped and the digit left over, if any.
__attribute__((HEX_AVX512)) uint32_t DecodeTextAvx512(const uint8_t* text, uint32_t textLength, uint8_t* out,
                                                      uint32_t limit, uint32_t* at, bool* half, uint8_t* pending) {
  uint32_t i = 0, done = 0;
  uint32_t carried = 0;  // 1 when *pending waits for its partner
  uint8_t leftover = 0;
  while (done < limit && textLength - i >= kAvx512Block) {
    const __m512i x = _mm512_loadu_si512(text + i);
    const __mmask64 digits =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('0')), _mm512_set1_epi8(9)) |
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(x, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a')),
                               _mm512_set1_epi8(5));
    if (carried == 0 && ~uint64_t(digits) == 0 && limit - done >= 32) {
      _mm512_mask_storeu_epi8(out + done, 0xFFFFFFFFull, PairBytesAvx512(x));
      done += 32;
      i += kAvx512Block;
      continue;
    }
    const uint64_t skipped =
        uint64_t(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(' ')) | _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\r')) |
                 _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n')));
    uint64_t taken = uint64_t(digits);
    const uint64_t others = ~(taken | skipped);
    uint32_t span = kAvx512Block;  // the bytes of the block the text takes
    if (others != 0) span = uint32_t(__builtin_ctzll(others));
    if (span < kAvx512Block) taken &= (uint64_t(1) << span) - 1;
    const uint64_t wanted = 2 * uint64_t(limit - done) - carried;
    uint64_t count = uint64_t(__builtin_popcountll(taken));
    if (count >= wanted) {
      // The row ends in this block, right after its wanted-th digit.
      uint64_t last = taken;
      for (uint64_t k = 1; k < wanted; ++k) last &= last - 1;
      span = uint32_t(__builtin_ctzll(last)) + 1;
      taken &= span < kAvx512Block ? (uint64_t(1) << span) - 1 : ~uint64_t(0);
      count = wanted;
    }
    // The leftover digit goes in front: expand moves every digit up a lane.
    __m512i packed = _mm512_maskz_compress_epi8(taken, x);
    packed =
        _mm512_mask_expand_epi8(_mm512_set1_epi8(char(leftover)), carried != 0 ? ~__mmask64(1) : ~__mmask64(0), packed);
    const uint64_t total = count + carried;
    const uint32_t bytes = uint32_t(total / 2);
    _mm512_mask_storeu_epi8(out + done, (uint64_t(1) << bytes) - 1, PairBytesAvx512(packed));
    done += bytes;
    if (count != 0 && (total & 1) != 0) leftover = text[i + kAvx512Block - 1 - uint32_t(__builtin_clzll(taken))];
    carried = uint32_t(total & 1);
    i += span;
    if (span < kAvx512Block) break;
  }
  *at = i;
  *half = carried != 0;
  *pending = leftover;
  return done;
}

HexPath BestPath() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
    return HEX_PATH_AVX512;
  if (__builtin_cpu_supports("avx2")) return HEX_PATH_AVX2;
  if (__builtin_cpu_supports("sse2")) return HEX_PATH_SSE2;
  return HEX_PATH_PORTABLE;
}

#else

HexPath BestPath() { return HEX_PATH_PORTABLE; }

#endif

// Chosen once, when the filter is loaded: every request after takes it.
const HexPath g_path = BestPath();

}  // namespace

bool HexPathAvailable(HexPath path) { return path >= HEX_PATH_PORTABLE && path <= g_path; }

uint32_t DecodeHexPairsWith(HexPath path, const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit) {
#ifdef HEX_DIGITS_X86
  if (path == HEX_PATH_AVX2 || path == HEX_PATH_AVX512) return DecodeAvx2(text, textLength, out, limit);
  if (path == HEX_PATH_SSE2) return DecodeSse2(text, textLength, out, limit);
#endif
  (void)path;
  return DecodePortable(text, textLength, out, limit);
}

void EncodeHexWith(HexPath path, const uint8_t* bytes, uint32_t count, char* text) {
#ifdef HEX_DIGITS_X86
  if (path == HEX_PATH_AVX2 || path == HEX_PATH_AVX512) return EncodeAvx2(bytes, count, text);
  if (path == HEX_PATH_SSE2) return EncodeSse2(bytes, count, text);
#endif
  (void)path;
  EncodePortable(bytes, count, text);
}

namespace {

// The text from at on, with done bytes complete and, when half, the high
// half of out[done] taken: pairs in bulk, the rest a byte at a time.
uint32_t WalkText(HexPath path, const uint8_t* text, uint32_t textLength, uint32_t at, uint8_t* out, uint32_t limit,
                  uint32_t done, uint32_t* used, bool* half) {
  bool high = *half;
  while (at < textLength && done < limit) {
    if (!high) {
      uint32_t bytes = DecodeHexPairsWith(path, text + at, textLength - at, out + done, limit - done);
      done += bytes;
      at += 2 * bytes;
      if (at == textLength || done == limit) break;
    }
    uint8_t c = text[at];
    if (IsHexSkipped(c)) {
      while (at < textLength && IsHexSkipped(text[at])) ++at;
      continue;
    }
    if (!IsHexDigit(c)) break;
    ++at;
    if (high)
      out[done++] |= HexDigitValue(c);
    else
      out[done] = uint8_t(HexDigitValue(c) << 4);
    high = !high;
  }
  *used = at;
  *half = high;
  return done;
}

}  // namespace

uint32_t DecodeHexTextWith(HexPath path, const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit,
                           uint32_t* used, bool* half) {
  uint32_t at = 0, done = 0;
  *half = false;
#ifdef HEX_DIGITS_X86
  if (path == HEX_PATH_AVX512) {
    uint8_t pending = 0;
    done = DecodeTextAvx512(text, textLength, out, limit, &at, half, &pending);
    if (*half) out[done] = uint8_t(HexDigitValue(pending) << 4);
  }
#endif
  return WalkText(path, text, textLength, at, out, limit, done, used, half);
}

uint32_t DecodeHexText(const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t limit, uint32_t* used,
                       bool* half) {
  return DecodeHexTextWith(g_path, text, textLength, out, limit, used, half);
}

void EncodeHex(const uint8_t* bytes, uint32_t count, char* text) { EncodeHexWith(g_path, bytes, count, text); }
