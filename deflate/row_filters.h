// PNG's row filters, as PNG files and FlateDecode's PNG predictors read
// them (a tag byte, then the filtered row), and the choice of one a row.
#ifndef QVDEFLATE_ROW_FILTERS_H
#define QVDEFLATE_ROW_FILTERS_H

#include <cstddef>
#include <cstdint>

namespace qvdeflate {

// None: the rows as they are, without tag bytes (a stream no predictor
// reads). Plain to Paeth: PNG's filter types 0 to 4. Adaptive: each row
// with whichever of Plain to Paeth makes the smallest sum of its bytes read
// as signed (libpng's heuristic: small residuals compress best).
enum class RowFilter { None = -1, Plain = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

// What a row of count bytes takes, filtered.
inline size_t FilteredRowBytes(size_t count, RowFilter filter) { return count + (filter == RowFilter::None ? 0 : 1); }

// previous is null for the first row; bytesPerPixel as PNG counts it (at
// least 1). out takes FilteredRowBytes(count, filter) bytes; Adaptive also
// tries filters in scratch, of as many.
void FilterRow(RowFilter filter, const uint8_t* row, const uint8_t* previous, size_t count, uint32_t bytesPerPixel,
               uint8_t* out, uint8_t* scratch = nullptr);

}  // namespace qvdeflate

#endif
