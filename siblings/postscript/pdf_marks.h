// The PostScript that drops a program's pdfmarks of the actions
// pdf_actions.h names before pdfwrite sees them, run before the program
// while systemdict can still be written (Ghostscript started with
// -dWRITESYSTEMDICT), which it then makes read-only for good: the program
// finds only these definitions, however it looks for pdfmark, and cannot
// put the old ones back.
#ifndef QVPDF_PDF_MARKS_H
#define QVPDF_PDF_MARKS_H

#include <cstddef>
#include <cstdint>

// Its arguments to Ghostscript's -c, in order, each within what Ghostscript
// reads of one; the first expects on the operand stack an array of the
// names' strings (as PdfActionNames writes it) and takes it.
extern const char* const PDF_MARK_FILTER[];
extern const size_t PDF_MARK_FILTER_PARTS;

// The array of PDF_ACTION_NAMES as PostScript, into `text` (size bytes);
// false when it does not fit.
bool PdfActionNames(char* text, size_t size);

// The line the filter prints as it drops a mark, the number dropped so far
// after it ("%%QVDroppedMarks: 3"): the largest such number of a run is how
// many it dropped (the program may print lines of its own like it).
// Whether `line` (of `length` bytes, without its end) is one; its number.
bool ReadDroppedLine(const char* line, uint32_t length, int32_t* dropped);

// The line the filter prints last, once systemdict is read-only: what
// Ghostscript says after it is of the program.
extern const char PDF_PROGRAM_LINE[];

#endif
