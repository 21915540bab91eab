// Why the filter refused a file, in words a user can act on: the filter
// answers with a bare status, so the host looks at the file itself and asks
// the PostScript sibling what it met.
#ifndef QVEPS_CLI_REASONS_H
#define QVEPS_CLI_REASONS_H

#include <string>

#include "host.h"

// After fltInfo answered STATUS_FAILURE for the file at `path`.
std::string WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter);

// After fltLoad answered `status` (not success) for a file described as
// `info`; `detail` is what this host's own callbacks had to say, if anything.
std::string WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail);

// How the file was described: "raster header", "PostScript program",
// "PostScript section", "TIFF preview", "WMF preview".
std::string DescribedFrom(const FileInfoRecord& info, bool binary);

#endif
