// The rendered page as it comes through the pipe, into the host's bitmap:
// a binary PPM of opaque colour, a PAM of CMYK ink, or a PNG of colour and
// alpha, each row to the host's RowCallback as soon as it is whole, at the
// size the host's bitmap was described with.
#ifndef QVPDF_PAGE_READER_H
#define QVPDF_PAGE_READER_H

#include "page.h"
#include "page_memo.h"
#include "qvhost.h"
#include "sandbox.h"

// Renders the program in the sandbox for the key's request at its page's
// size, its rows to the host as they arrive; the page a describing run drew
// for the key, where one is kept, instead of a run. STATUS_SUCCESS, or a
// failure status with the reason set (report.h).
int32_t RenderToHost(FilterRequest* request, const char* ghostscript, const Sandbox* sandbox, const PageMemoKey& key);

#endif
