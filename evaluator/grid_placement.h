// The current matrix and where the image lands in it: "translate",
// "scale", "rotate" by quarter turns and "concat", kept in single
// precision as the interpreter keeps them, and a point of the grid taken
// into default user space as the describing run reports it.
#ifndef QV_GRID_PLACEMENT_H
#define QV_GRID_PLACEMENT_H

#include "program_grid.h"

namespace qvevaluator {

// A grid point through the inverse of the image matrix and the current
// matrix into default user space.
bool PlacePoint(const double* ctm, const double* im, double gx, double gy, double* x, double* y);

// "translate", "scale", "rotate" and "concat".
bool Place(GridScan* scan, const char* word);
// "gsave" and "grestore": the matrix saved and restored, at most
// GRID_SAVES levels.
bool SaveWord(GridScan* scan, const char* word);
bool RestoreWord(GridScan* scan, const char* word);

}  // namespace qvevaluator

#endif
