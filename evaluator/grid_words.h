// The words the reading knows the whole effect of, and the one place a
// word met in the program or in a procedure run is looked up: any other
// word must be a name the program bound, or the reading ends.
#ifndef QV_GRID_WORDS_H
#define QV_GRID_WORDS_H

#include <cstring>

#include "program_grid.h"

namespace qvevaluator {

inline bool Is(const char* token, const char* word) { return strcmp(token, word) == 0; }

// A known word's effect on the scan; false where the reading cannot be
// sure of it. The word itself is given for an effect that serves several.
using WordEffect = bool (*)(GridScan* scan, const char* word);

// Whether the reading relies on the name's meaning: the program may not
// define it anew. These are exactly the known words.
bool IsReserved(const char* name);

// A word met: false where the reading cannot be sure of its effect.
bool Word(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
