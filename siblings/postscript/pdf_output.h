// qvpdfWritePdf: the program's page as a PDF, written by Ghostscript's
// pdfwrite in the sandbox, through the pipe, into the host's file.
#ifndef QVPDF_PDF_OUTPUT_H
#define QVPDF_PDF_OUTPUT_H

#include <cstdint>

#include "page.h"

// STATUS_SUCCESS, or a failure status with the reason set (report.h).
int32_t WritePdf(const char* program, const char* pdf, int32_t pageNumber, const PdfRequest& request);

#endif
