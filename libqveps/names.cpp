// The names and limits a host shows its users: the library's statuses in
// words and by name, the filter's statuses as scripts read them, the
// previews' names, and the values each option takes.
#include <cstddef>
#include <cstring>
#include <vector>

#include "eps_sections.h"
#include "facts.h"
#include "picture_formats.h"
#include "qveps.h"

using namespace qveps;

namespace {
const uint64_t kMaxReadBufferSize = uint64_t(1) << 30;
const uint64_t kMaxDensity = 10000;
const uint64_t kMaxTimeLimit = 3600;
const uint64_t kMaxSide = 1000000;
const uint64_t kMaxPixelsLimit = uint64_t(1) << 62;

static_assert(QVEPS_PREVIEW_TIFF == EPS_SECTION_TABLE[EPS_SECTION_TIFF].PreviewBit &&
                  QVEPS_PREVIEW_WMF == EPS_SECTION_TABLE[EPS_SECTION_WMF].PreviewBit &&
                  QVEPS_PREVIEW_EPSI == PREVIEW_EPSI_BIT,
              "the previews' bits are the section kinds' and the EPSI preview's");

const struct {
  const char* Name;
  int Status;
  const char* Words;
} kStatuses[] = {
    {"OK", QVEPS_OK, "success"},
    {"EINVAL", QVEPS_EINVAL, "invalid argument"},
    {"ENOMEM", QVEPS_ENOMEM, "out of memory"},
    {"ENOFILTER", QVEPS_ENOFILTER, "the filter cannot be loaded"},
    {"ENOFILE", QVEPS_ENOFILE, "no file is open"},
    {"EREAD", QVEPS_EREAD, "the file cannot be read"},
    {"EFORMAT", QVEPS_EFORMAT, "not an EPS file the filter can read"},
    {"ESIBLING", QVEPS_ESIBLING, "a sibling filter the file needs is missing"},
    {"ETOOLARGE", QVEPS_ETOOLARGE, "the picture is larger than the pixel limit"},
    {"EDECODE", QVEPS_EDECODE, "the picture could not be loaded"},
    {"EWRITE", QVEPS_EWRITE, "the output cannot be written"},
    {"EENCODE", QVEPS_EENCODE, "the picture could not be saved"},
    {"EOI", QVEPS_EOI, "no more rows"},
};

// The kinds' names, in the order of their numbers: what scripts read, never
// changed once given.
const char* const kErrorKindNames[] = {
    "",
    "not_eps",
    "damaged",
    "needs_interpreter",
    "missing_interpreter",
    "interpreter_error",
    "time_limit",
    "too_large",
    "missing_sibling",
    "missing_filter",
    "unreadable",
    "not_written",
    "no_memory",
    "invalid_argument",
    "failed",
    "warning",
    "usage",
};
static_assert(sizeof kErrorKindNames / sizeof kErrorKindNames[0] == QVEPS_ERROR_USAGE + 1,
              "a name for every error kind");

const char* const kWarningKindNames[] = {
    nullptr,          "preview_drawn", "pages_not_drawn", "option_ignored",  "made_grey",
    "alpha_composed", "turned",        "dropped",         "actions_dropped",
};
static_assert(sizeof kWarningKindNames / sizeof kWarningKindNames[0] == QVEPS_WARNING_ACTIONS_DROPPED + 1,
              "a name for every warning kind");

const char* StatusField(int status, bool words) {
  for (const auto& s : kStatuses)
    if (s.Status == status) return words ? s.Words : s.Name;
  return nullptr;
}

// The values each option takes.
const struct {
  enum qveps_option Option;
  uint64_t Low, High;
} kOptionRanges[] = {
    {QVEPS_READ_BUFFER_SIZE, 1, kMaxReadBufferSize},
    {QVEPS_SKIP_POSTSCRIPT, 0, 1},
    {QVEPS_DENSITY, 0, kMaxDensity},
    {QVEPS_MAX_PIXELS, 1, kMaxPixelsLimit},
    {QVEPS_TIME_LIMIT, 0, kMaxTimeLimit},
    {QVEPS_REQUIRE_ISOLATION, 0, 1},
    {QVEPS_WRITE_IN_PLACE, 0, 1},
    {QVEPS_WIDTH, 0, kMaxSide},
    {QVEPS_HEIGHT, 0, kMaxSide},
    {QVEPS_FIT, 0, 1},
    {QVEPS_ANTIALIAS, 0, 4},
    {QVEPS_PAGE, 0, kMaxSide},
    {QVEPS_TRANSPARENT, 0, 1},
    {QVEPS_CMYK, 0, 2},
};
// The pictures' table of kinds, its rows kept whole for the process.
const std::vector<FormatFacts>& Formats() {
  static const std::vector<FormatFacts> formats = [] {
    std::vector<FormatFacts> rows;
    for (size_t i = 0; i < FormatCount(); ++i) rows.push_back(FormatAt(i));
    return rows;
  }();
  return formats;
}

unsigned RolesOf(const FormatFacts& format) {
  unsigned roles = (format.Read ? QVEPS_FORMAT_READ : 0) | (format.Written ? QVEPS_FORMAT_WRITTEN : 0) |
                   (format.Picture ? QVEPS_FORMAT_PICTURE : 0) | (format.KeepsAlpha ? QVEPS_FORMAT_KEEPS_ALPHA : 0) |
                   (format.Built ? QVEPS_FORMAT_BUILT : 0);
  const unsigned kModels[] = {QVEPS_FORMAT_KEEPS_BILEVEL, QVEPS_FORMAT_KEEPS_GREY, QVEPS_FORMAT_KEEPS_RGB,
                              QVEPS_FORMAT_KEEPS_CMYK};
  for (int model = MODEL_BILEVEL; model <= MODEL_CMYK; ++model)
    if (format.Keeps[model]) roles |= kModels[model];
  return roles;
}

}  // namespace

extern "C" {

QVEPS_API size_t qveps_format_count(void) { return Formats().size(); }

QVEPS_API int qveps_format_at(size_t index, struct qveps_format_info* info) {
  const std::vector<FormatFacts>& formats = Formats();
  if (info == nullptr || index >= formats.size() || info->size < sizeof(size_t)) return QVEPS_EINVAL;
  const FormatFacts& format = formats[index];
  struct qveps_format_info out;
  out.size = info->size < sizeof out ? info->size : sizeof out;
  out.label = format.Label;
  out.names = format.Names.c_str();
  out.extensions = format.Extensions.c_str();
  out.roles = RolesOf(format);
  std::memcpy(info, &out, out.size);
  return QVEPS_OK;
}

QVEPS_API const char* qveps_strerror(int status) {
  const char* words = StatusField(status, true);
  return words != nullptr ? words : "unknown status";
}

QVEPS_API const char* qveps_status_name(int status) {
  const char* name = StatusField(status, false);
  return name != nullptr ? name : "";
}

QVEPS_API const char* qveps_filter_status_name(int32_t status) { return StatusName(status); }

QVEPS_API const char* qveps_error_kind_name(int kind) {
  return kind >= 0 && kind <= QVEPS_ERROR_USAGE ? kErrorKindNames[kind] : nullptr;
}

QVEPS_API const char* qveps_warning_kind_name(int kind) {
  return kind >= 1 && kind <= QVEPS_WARNING_ACTIONS_DROPPED ? kWarningKindNames[kind] : nullptr;
}

QVEPS_API const char* qveps_preview_name(unsigned preview) {
  if (preview == PREVIEW_EPSI_BIT) return "EPSI";
  for (const EpsSectionKind& kind : EPS_SECTION_TABLE)
    if (kind.PreviewBit != 0 && kind.PreviewBit == preview) return kind.Name;
  return nullptr;
}

QVEPS_API int qveps_option_range(enum qveps_option option, uint64_t* low, uint64_t* high) {
  if (low == nullptr || high == nullptr) return QVEPS_EINVAL;
  for (const auto& range : kOptionRanges)
    if (range.Option == option) {
      *low = range.Low;
      *high = range.High;
      return QVEPS_OK;
    }
  return QVEPS_EINVAL;
}

}  // extern "C"
