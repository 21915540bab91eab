// Finding the page of an open program: its facts from one reading, and a
// describing run of Ghostscript where they cannot tell (page.h says when).
// A run's page is remembered for the same bytes under the same request, so
// that the load after a description runs only the render.
#ifndef QVPDF_PAGE_FINDER_H
#define QVPDF_PAGE_FINDER_H

#include <cstddef>

#include "page.h"
#include "program_input.h"
#include "sandbox.h"

// The Ghostscript to run, into `path`; false, with the reason set, when it
// is not there.
bool FindRenderer(char* path, size_t size);

// The page for the request, and the digest of the program's bytes.
// `sandbox` is opened, and the program copied into it, when a run needs the
// copy or `copy` asks for it. A describing run may leave the page it drew
// for the load (page_memo.h). STATUS_SUCCESS, or a failure status with the
// reason set (report.h).
int32_t FindPage(const char* ghostscript, const ProgramInput& input, const PageRequest& request, bool copy,
                 Sandbox* sandbox, uint8_t* chunk, PageGeometry* page, uint64_t* digest);

// The rectangle of page `pageNumber` for a PDF, in points (no pixels): the
// sandbox opened and the program copied into it.
int32_t FindPdfPage(const char* ghostscript, const ProgramInput& input, int32_t pageNumber, Sandbox* sandbox,
                    uint8_t* chunk, PageGeometry* page);

#endif
