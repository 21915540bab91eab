/*
 * Splits a message's text into its NUL-ended strings, and reads a page's width and height from the
 * first bytes of its header. Neither function allocates: the split pieces point into the caller's
 * text and last only as long as it does. Both take the bytes as arbitrary and stay within the
 * length they are given.
 */
#include "warm_message.h"

#include <cstring>

bool SplitWarmPieces(const WarmRun& run, const char* text, WarmPieces* pieces) {
  if (run.Args > WARM_MOST_ARGS || run.Before > WARM_MOST_PIECES || run.After > WARM_MOST_PIECES) return false;
  bool isRun = run.Kind == WARM_RUN;
  const char* end = text + run.TextBytes;
  // Where each string goes, in the order the text holds them; the bounds checked above keep
  // `count` within it.
  const char** slots[WARM_MOST_ARGS + 1 + 2 * WARM_MOST_PIECES];
  uint32_t count = 0;
  pieces->Args[0] = "gs";
  for (uint32_t i = 0; i < run.Args; ++i) slots[count++] = &pieces->Args[1 + i];
  pieces->Setup = "";
  if (isRun) {
    slots[count++] = &pieces->Setup;
    for (uint32_t i = 0; i < run.Before; ++i) slots[count++] = &pieces->Before[i];
    for (uint32_t i = 0; i < run.After; ++i) slots[count++] = &pieces->After[i];
  }
  const char* at = text;
  for (uint32_t i = 0; i < count; ++i) {
    // Even an empty string has its NUL, so no bytes left means fewer strings than the record
    // counts.
    if (at == end) return false;
    const char* nul = static_cast<const char*>(memchr(at, 0, size_t(end - at)));
    if (nul == nullptr) return false;
    *slots[i] = at;
    at = nul + 1;
  }
  pieces->ArgCount = 1 + run.Args;
  pieces->BeforeCount = isRun ? run.Before : 0;
  pieces->AfterCount = isRun ? run.After : 0;
  // Bytes left over are refused too: one argument counted, but "a\0b\0" sent.
  return at == end;
}

namespace {

// A number of a PPM or PAM header from `at`, blanks and comments skipped;
// false where the header is not yet whole or is no number.
bool HeadNumber(const uint8_t* head, uint32_t length, uint32_t* at, int64_t* value) {
  while (*at < length &&
         (head[*at] == ' ' || head[*at] == '\n' || head[*at] == '\r' || head[*at] == '\t' || head[*at] == '#')) {
    if (head[*at] == '#')
      while (*at < length && head[*at] != '\n') ++*at;
    else
      ++*at;
  }
  uint32_t digits = 0;
  *value = 0;
  // Ten digits at most, so the value cannot overflow.
  for (; *at < length && head[*at] >= '0' && head[*at] <= '9' && digits < 10; ++*at, ++digits)
    *value = *value * 10 + (head[*at] - '0');
  // Digits that reach the end may go on: "61" could yet be 612.
  return digits > 0 && *at < length;
}

}  // namespace

int PageHeadSize(const uint8_t* head, uint32_t length, uint32_t most, int64_t* width, int64_t* height) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length < 2) return 0;
  if (head[0] == 0x89) {
    // Width and height are big-endian at bytes 16 and 20: 00 00 02 64 is 612.
    if (length < 24) return 0;
    if (memcmp(head, kPng, 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0) return -1;
    *width = int64_t(head[16]) << 24 | head[17] << 16 | head[18] << 8 | head[19];
    *height = int64_t(head[20]) << 24 | head[21] << 16 | head[22] << 8 | head[23];
    return 1;
  }
  if (head[0] != 'P' || (head[1] != '6' && head[1] != '7')) return -1;
  uint32_t at = 2;
  if (head[1] == '6') return HeadNumber(head, length, &at, width) && HeadNumber(head, length, &at, height) ? 1 : 0;
  // PAM names its fields, so each is searched for, whatever their order.
  const void* w = memmem(head, length, "\nWIDTH ", 7);
  const void* h = memmem(head, length, "\nHEIGHT ", 8);
  if (w == nullptr || h == nullptr) return length < most ? 0 : -1;
  uint32_t wAt = uint32_t(static_cast<const uint8_t*>(w) - head) + 7;
  uint32_t hAt = uint32_t(static_cast<const uint8_t*>(h) - head) + 8;
  return HeadNumber(head, length, &wAt, width) && HeadNumber(head, length, &hAt, height) ? 1 : 0;
}
