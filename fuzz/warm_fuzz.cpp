// What the warm interpreter and the PostScript sibling read of each other,
// from any bytes. A message split into its pieces never reaches past its
// text, and every piece is a string that ends within it. A page's header
// says a size only from its own bytes: whatever a prefix of it says once
// read, the whole says too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "warm_message.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "warm fuzz: %s\n", what);
  std::abort();
}

// A piece lies within the text and ends there.
void CheckPiece(const char* piece, const std::vector<char>& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (piece < begin || piece >= end) Fail("a piece outside its text");
  if (std::memchr(piece, 0, size_t(end - piece)) == nullptr) Fail("a piece that does not end in its text");
}

void CheckMessage(const uint8_t* data, size_t size) {
  WarmRun run;
  if (size < sizeof run) return;
  std::memcpy(&run, data, sizeof run);
  // As the receiver holds it: the text is exactly the bytes after the record.
  std::vector<char> text(data + sizeof run, data + size);
  run.TextBytes = uint32_t(text.size());
  WarmPieces pieces;
  if (!SplitWarmPieces(run, text.data(), &pieces)) return;
  if (pieces.ArgCount > WARM_MOST_ARGS + 1 || pieces.BeforeCount > WARM_MOST_PIECES ||
      pieces.AfterCount > WARM_MOST_PIECES)
    Fail("more pieces than the bounds");
  if (text.empty()) return;
  for (uint32_t i = 1; i < pieces.ArgCount; ++i) CheckPiece(pieces.Args[i], text);
  if (run.Kind == WARM_RUN) CheckPiece(pieces.Setup, text);
  for (uint32_t i = 0; i < pieces.BeforeCount; ++i) CheckPiece(pieces.Before[i], text);
  for (uint32_t i = 0; i < pieces.AfterCount; ++i) CheckPiece(pieces.After[i], text);
}

void CheckHead(const uint8_t* data, size_t size) {
  const uint32_t most = 512;
  uint32_t length = size < most ? uint32_t(size) : most;
  int64_t width = 0, height = 0;
  int whole = PageHeadSize(data, length, most, &width, &height);
  if (whole == 1 && (width < 0 || height < 0 || width > INT64_C(9999999999) || height > INT64_C(9999999999)))
    Fail("a size no header's digits hold");
  for (uint32_t n = 0; n < length; ++n) {
    int64_t w = 0, h = 0;
    int read = PageHeadSize(data, n, most, &w, &h);
    if (read == 1 && (whole != 1 || w != width || h != height)) Fail("a prefix says another size than the whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  CheckMessage(data, size);
  CheckHead(data, size);
  return 0;
}
