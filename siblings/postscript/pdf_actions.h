// The actions a PDF of this sibling's never carries unless the host asks
// for them: those that have a viewer start a program, run script or hand
// out a file the PDF holds. The program's marks that make them are dropped
// as it runs (pdf_marks.cpp); what is written is then looked through for
// them whole, so that a way around the dropping that no one foresaw ends in
// a refusal rather than in a PDF that runs something.
#ifndef QVPDF_PDF_ACTIONS_H
#define QVPDF_PDF_ACTIONS_H

#include <cstddef>
#include <cstdint>

// The PDF names that make such an action, or say where one is kept: the
// action types Launch, JavaScript and GoToE, JavaScript's JS, embedded
// files' EmbeddedFile, EmbeddedFiles and EF. The case of their letters is
// no way around them.
extern const char* const PDF_ACTION_NAMES[];
extern const size_t PDF_ACTION_NAME_COUNT;

enum PdfActionsFound {
  PDF_ACTIONS_NONE,        // no object names one
  PDF_ACTIONS_FOUND,       // an object names one
  PDF_ACTIONS_UNREADABLE,  // the file is not laid out as pdfwrite writes one: nothing can be said
};

// Looks through every object the PDF's cross-reference table names, and
// its trailer, for one of PDF_ACTION_NAMES outside strings and stream data
// (each stream skipped by its Length, as a viewer reads it). With FOUND the
// name is in `found` (at most foundSize bytes with its end).
PdfActionsFound FindPdfActions(const uint8_t* bytes, size_t size, char* found, size_t foundSize);

#endif
