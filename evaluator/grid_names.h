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
// The name defined in the current dictionary; false for a reserved word, or
// where no room is left.
bool Define(GridScan* scan, const char* text, const GridOperand& value);

// "dict", "begin", "end", "currentdict", "userdict", "systemdict", "known"
// and "undef".
bool Dictionaries(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
