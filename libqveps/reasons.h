// Why the filter refused a file, in words a user can act on: the filter
// answers with a bare status, so the library looks at the file itself and
// asks the PostScript sibling what it met.
#ifndef QVEPS_LIB_REASONS_H
#define QVEPS_LIB_REASONS_H

#include <string>

#include "filter.h"
#include "qveps.h"

namespace qveps {

// What stands in the way, in the kinds scripts read it by (qveps.h's
// QVEPS_ERROR_*, named by qveps_error_kind_name).
using ErrorKind = qveps_error_kinds;

struct Reason {
  std::string Words;
  ErrorKind Why = QVEPS_ERROR_NOT_EPS;
};

// Why the PostScript sibling did not describe what it was given, and what
// kind of trouble that is; *drawn when Ghostscript ran.
std::string PostScriptTrouble(Filter* filter, bool* drawn, ErrorKind* cause);

// Whether the file at `path` is readable and no PDF can be made of it
// before Ghostscript is asked: it is no EPS file at all, its binary header
// is damaged (in the words a description gives) or names no PostScript
// section, or the PostScript is skipped as asked; why.
bool WhyNoPdf(const std::string& path, bool skipPostScript, Reason* why);

// After fltInfo answered STATUS_FAILURE for the file at `path`.
Reason WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter);

// After fltLoad answered `status` (not success) for a file described as
// `info`; `detail` is what the library's own callbacks had to say, if anything.
Reason WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail);

// After the PostScript sibling's PDF writer answered `status` (not success).
Reason WhyNotWritten(int32_t status, Filter* filter);

}  // namespace qveps

#endif
