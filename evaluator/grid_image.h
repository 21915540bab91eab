// The painting words: the grid of an "image", "colorimage" or
// "imagemask", its place, and the hexadecimal samples that follow it in
// the program, passed over by count. One image, painted before any page
// is shown, is all the reading describes.
#ifndef QV_GRID_IMAGE_H
#define QV_GRID_IMAGE_H

#include <cstdint>

#include "program_grid.h"

namespace qvevaluator {

// The painting word's operands taken, and `digits` hexadecimal digits of
// samples to pass.
bool PassPainted(GridScan* scan, uint64_t digits, uint32_t operands);
// `image`, `colorimage` or `imagemask` with the operands on the stack: the
// grid, its place, and the samples to pass.
bool Paint(GridScan* scan, const char* word);
// "showpage": the program may show one page, after its image.
bool ShowPageWord(GridScan* scan, const char* word);

// Passes over the samples of the image just painted: hexadecimal digits,
// whatever else lies between them. How many bytes were used.
uint32_t PassSamples(GridScan* scan, const uint8_t* bytes, uint32_t count);

}  // namespace qvevaluator

#endif
