// What the warm interpreter and the PostScript sibling read of each other
// whatever the bytes: a run's message, split into its pieces of text, and
// the size the header of a run's page says (a program drew it, and may
// have drawn anything).
#ifndef QVPDF_WARM_MESSAGE_H
#define QVPDF_WARM_MESSAGE_H

#include <cstdint>

#include "warm_protocol.h"

// A message's text: the class's arguments, then (for a run) its setup and
// the PostScript before and after the program, each ended by a NUL.
struct WarmPieces {
  const char* Args[WARM_MOST_ARGS + 1];  // argv of the class, "gs" first
  uint32_t ArgCount;
  const char* Setup;
  const char* Before[WARM_MOST_PIECES];
  const char* After[WARM_MOST_PIECES];
  uint32_t BeforeCount, AfterCount;
};

// The pieces of `text` (run.TextBytes bytes); false where they are not
// there as the record says, or more than the record's bounds.
bool SplitWarmPieces(const WarmRun& run, const char* text, WarmPieces* pieces);

// The size the first `length` bytes of a page say: 1 when read (a binary
// PPM, a PAM or a PNG), 0 when more of the header is needed, -1 when it is
// no header read here or `most` bytes hold none.
int PageHeadSize(const uint8_t* head, uint32_t length, uint32_t most, int64_t* width, int64_t* height);

#endif
