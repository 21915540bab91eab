// The names a program defines, each in the dictionary it was defined in,
// and the words that make, begin, end and look into dictionaries. At most
// GRID_NAMES names are kept; a name's room is given back when its
// dictionary ends or it is undefined.
#ifndef QV_GRID_NAMES_H
#define QV_GRID_NAMES_H

#include <cstdint>

#include "program_grid.h"

namespace qvevaluator {

// The name's value in the innermost dictionary that defines it, or nullptr.
GridName* Bound(GridScan* scan, const char* text);

// "/name value def", in the current dictionary.
bool DefWord(GridScan* scan, const char* word);
// The dictionary words: "n dict", "begin" and "end", "currentdict",
// "userdict" and "systemdict" pushed, "systemdict /colorimage known" and
// "currentdict /name undef".
bool DictWord(GridScan* scan, const char* word);
bool BeginWord(GridScan* scan, const char* word);
bool EndWord(GridScan* scan, const char* word);
bool CurrentDictWord(GridScan* scan, const char* word);
bool UserDictWord(GridScan* scan, const char* word);
bool SystemDictWord(GridScan* scan, const char* word);
bool KnownWord(GridScan* scan, const char* word);
bool UndefWord(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
