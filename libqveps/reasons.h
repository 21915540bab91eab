// Why the filter refused a file, in words a user can act on: the filter
// answers with a bare status, so the library looks at the file itself and
// asks the PostScript sibling what it met.
#ifndef QVEPS_LIB_REASONS_H
#define QVEPS_LIB_REASONS_H

#include <string>

#include "filter.h"

namespace qveps {

// What stands in the way, for the caller's status: a file no filter can
// read, a sibling (or its interpreter) to install, a page over the pixel
// limit, a file that cannot be read at all.
enum class Cause { NotDescribable, SiblingMissing, TooLarge, Unreadable };

struct Reason {
  std::string Words;
  Cause Why = Cause::NotDescribable;
};

// After fltInfo answered STATUS_FAILURE for the file at `path`.
Reason WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter);

// After fltLoad answered `status` (not success) for a file described as
// `info`; `detail` is what the library's own callbacks had to say, if anything.
Reason WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail);

}  // namespace qveps

#endif
