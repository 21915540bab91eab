// Requests: the options of a conversion, each set by its name and text as
// the option table reads it, and the table itself for the hosts that make
// their parsers, help and docs from it.
#include "request.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "option_table.h"

namespace qveps {

// Empty text counts as yes, so a flag given by its bare name turns on. The words are matched in
// lower case only, and a refused value leaves *flag as it was.
std::string SetFlag(const std::string& value, bool* flag) {
  if (value.empty() || value == "1" || value == "true" || value == "yes") {
    *flag = true;
  } else if (value == "0" || value == "false" || value == "no") {
    *flag = false;
  } else {
    return "takes no value";
  }
  return "";
}

std::string SetCount(const std::string& value, uint64_t low, uint64_t high, uint64_t* number) {
  // Nineteen digits is the longest count that cannot overflow: 9999999999999999999 is still below
  // 2^64, so the multiplication below never wraps.
  if (value.empty() || value.size() > 19) return "not a count";
  uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return "not a count";
    v = v * 10 + uint64_t(c - '0');
  }
  if (v < low || v > high) return "out of range";
  *number = v;
  return "";
}

namespace {

// A decimal number above 0 and at most `most`: "300", "72.5".
bool ParseDecimal(const std::string& text, double most, double* value) {
  if (text.empty() || text.size() > 16) return false;
  bool digits = false, point = false;
  // Only digits and one point reach strtod, so signs, exponents, hex, "inf" and "nan" are refused
  // here. "5." and ".5" pass; a lone "." is caught by the digits test.
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits = true;
    else if (c == '.' && !point)
      point = true;
    else
      return false;
  }
  if (!digits) return false;
  double v = std::strtod(text.c_str(), nullptr);
  if (!(v > 0 && v <= most)) return false;
  *value = v;
  return true;
}

}  // namespace

std::string SetDensity(const std::string& value, double most, double* x, double* y) {
  size_t by = value.find('x');
  double dx = 0, dy = 0;
  // One number serves both axes; "300x150" gives 300 and 150. A second x, as in "300x150x2", stays
  // in the latter half, where ParseDecimal refuses it. Both halves must read before *x or *y
  // changes.
  bool read = by == std::string::npos
                  ? ParseDecimal(value, most, &dx) && ParseDecimal(value, most, &dy)
                  : ParseDecimal(value.substr(0, by), most, &dx) && ParseDecimal(value.substr(by + 1), most, &dy);
  if (!read) return "not a density";
  *x = dx;
  *y = dy;
  return "";
}

std::string SetBox(const std::string& value, uint64_t most, uint32_t* width, uint32_t* height) {
  size_t by = value.find('x');
  uint64_t w = 0, h = 0;
  // SetCount answers "" for success, hence the negated empty(). Neither side may be 0, and `most`
  // has to fit 32 bits for the casts below to keep the value.
  if (by == std::string::npos || !SetCount(value.substr(0, by), 1, most, &w).empty() ||
      !SetCount(value.substr(by + 1), 1, most, &h).empty())
    return "not a box";
  *width = uint32_t(w);
  *height = uint32_t(h);
  return "";
}

bool ParseColour(const std::string& text, int64_t* colour) {
  if (text == "white" || text == "black") {
    *colour = text == "white" ? 0xFFFFFF : 0;
    return true;
  }
  if ((text.size() != 4 && text.size() != 7) || text[0] != '#') return false;
  uint32_t value = 0;
  // "#F80" grows as 0xFF, 0xFF88, 0xFF8800, eight bits a digit; the long form adds four bits a
  // digit. Hex digits may be of either case, unlike the two names above.
  for (size_t i = 1; i < text.size(); ++i) {
    char c = char(std::tolower(static_cast<unsigned char>(text[i])));
    uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10) : 16;
    if (digit > 15) return false;
    // #RGB is #RRGGBB with each digit twice.
    value = text.size() == 4 ? value << 8 | digit << 4 | digit : value << 4 | digit;
  }
  *colour = value;
  return true;
}

bool Given(const qveps_request& request, const char* name) {
  const OptionRow* row = FindOption(name);
  // A row's index is its bit number in the 64-bit Given, so the option table can hold at most 64
  // rows.
  return row != nullptr && (request.Given >> OptionIndex(row) & 1) != 0;
}

bool AsksEpsWriter(const qveps_request& request) {
  // Preview 0 (none) counts as asked, since only -1 means unset. DensityX alone is enough to test
  // because SetDensity sets both axes above 0 together.
  return request.EpsLevel != 0 || request.Preview >= 0 || request.Background >= 0 || request.DensityX > 0 ||
         Given(request, "title");
}

uint32_t BackgroundOf(const qveps_request& request) {
  return request.Background >= 0 ? uint32_t(request.Background) : 0xFFFFFF;
}

namespace {

// "png, pgm, ..., jpg (jpeg), tif (tiff), webp, eps or pdf": every kind
// written, by the names "to" takes.
std::string WrittenKinds() {
  std::vector<std::string> kinds;
  for (size_t i = 0; i < FormatCount(); ++i) {
    FormatFacts format = FormatAt(i);
    if (!format.Written || format.Names.empty()) continue;
    size_t blank = format.Names.find(' ');
    kinds.push_back(blank == std::string::npos
                        ? format.Names
                        : format.Names.substr(0, blank) + " (" + format.Names.substr(blank + 1) + ")");
  }
  std::string words;
  // The last kind is joined with "or" and the others with commas: three kinds read "a, b or c",
  // and a single one stands alone.
  for (size_t i = 0; i < kinds.size(); ++i) words += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + kinds[i];
  return words;
}

// The rows' help with what it names from other tables filled in, made once.
const std::vector<std::string>& HelpTexts() {
  // Built on the first call and kept until the program ends, which lets qveps_option_at hand out
  // pointers into these strings.
  static const std::vector<std::string> texts = [] {
    size_t count = 0;
    const OptionRow* rows = OptionRows(&count);
    std::vector<std::string> made;
    for (size_t i = 0; i < count; ++i) {
      std::string help = rows[i].Help;
      size_t at = help.find("{formats}");
      // 9 is the length of "{formats}"; only its first occurrence in a help text is replaced.
      if (at != std::string::npos) help.replace(at, 9, WrittenKinds());
      made.push_back(help);
    }
    return made;
  }();
  return texts;
}

}  // namespace

}  // namespace qveps

using namespace qveps;

extern "C" {

QVEPS_API qveps_request* qveps_request_new(void) { return new (std::nothrow) qveps_request(); }

QVEPS_API void qveps_request_free(qveps_request* request) { delete request; }

QVEPS_API int qveps_request_set(qveps_request* request, const char* name, const char* value) {
  if (request == nullptr) return QVEPS_EINVAL;
  if (name == nullptr) {
    request->Error = "no option named";
    return QVEPS_EINVAL;
  }
  const OptionRow* row = FindOption(name);
  if (row == nullptr) {
    request->Error = std::string("no option ") + name;
    return QVEPS_EINVAL;
  }
  if (row->Apply == nullptr) {
    request->Error = std::string(name) + " is an option of the qveps program, not of a conversion";
    return QVEPS_EINVAL;
  }
  // A row without a Value name is a flag, so it alone may come with null or empty text.
  if (row->Value != nullptr && (value == nullptr || value[0] == 0)) {
    request->Error = std::string(name) + " needs a value";
    return QVEPS_EINVAL;
  }
  // A value is read into a copy, so that a refused one leaves the request
  // as it was.
  qveps_request changed = *request;
  std::string words = row->Apply(value != nullptr ? value : "", &changed);
  if (!words.empty()) {
    request->Error = std::string(name) + " " + words;
    return QVEPS_EINVAL;
  }
  changed.Given |= uint64_t(1) << OptionIndex(row);
  // Texts grows only as far as the highest row set so far: setting row 5 first makes six entries,
  // five of them empty.
  if (changed.Texts.size() <= OptionIndex(row)) changed.Texts.resize(OptionIndex(row) + 1);
  changed.Texts[OptionIndex(row)] = value != nullptr ? value : "";
  // The copy carries the message of an earlier failure, which a success must not leave behind.
  changed.Error.clear();
  *request = changed;
  return QVEPS_OK;
}

QVEPS_API const char* qveps_request_value(const qveps_request* request, const char* name) {
  const OptionRow* row = request != nullptr && name != nullptr ? FindOption(name) : nullptr;
  // Null means not given, while a flag set without a value answers "". The bit also guards the
  // index, as Texts may be shorter than the table. The pointer may go stale at the next successful
  // qveps_request_set and dies with the request.
  if (row == nullptr || (request->Given >> OptionIndex(row) & 1) == 0) return nullptr;
  return request->Texts[OptionIndex(row)].c_str();
}

QVEPS_API const char* qveps_request_error(const qveps_request* request) {
  return request != nullptr ? request->Error.c_str() : "";
}

QVEPS_API size_t qveps_option_count(void) {
  size_t count = 0;
  OptionRows(&count);
  return count;
}

QVEPS_API int qveps_option_at(size_t index, struct qveps_option_info* info) {
  size_t count = 0;
  const OptionRow* rows = OptionRows(&count);
  // The caller fills in info->size beforehand; it must at least cover the size field itself.
  if (info == nullptr || index >= count || info->size < sizeof(size_t)) return QVEPS_EINVAL;
  const OptionRow& row = rows[index];
  struct qveps_option_info out;
  // The smaller of the two sizes is copied, so a caller with a shorter struct is not overrun, and
  // one with a longer struct reads back how many bytes were filled.
  out.size = info->size < sizeof out ? info->size : sizeof out;
  out.name = row.Name;
  out.short_name = row.Short;
  out.value = row.Value != nullptr ? row.Value : "";
  out.help = HelpTexts()[index].c_str();
  out.program = row.Program ? 1 : 0;
  out.phrase = row.Phrase != nullptr ? row.Phrase : "";
  out.default_value = row.Default != nullptr ? row.Default : "";
  std::memcpy(info, &out, out.size);
  return QVEPS_OK;
}

}  // extern "C"
