// The words of the writer's header: text made one safe DSC line, the box in
// points as exact decimals (written by hand, so that no locale's decimal
// comma reaches the PostScript) and the creation date.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

std::string SafeText(const std::string& text, size_t maxChars) {
  std::string out;
  for (unsigned char c : text) {
    char piece[5];
    size_t length = 0;
    if (c == '(' || c == ')' || c == '\\') {
      piece[0] = '\\';
      piece[1] = char(c);
      length = 2;
    } else if (c < 0x20 || c >= 0x7F) {
      piece[0] = '\\';
      piece[1] = char('0' + (c >> 6));
      piece[2] = char('0' + ((c >> 3) & 7));
      piece[3] = char('0' + (c & 7));
      length = 4;
    } else {
      piece[0] = char(c);
      length = 1;
    }
    if (out.size() + length > maxChars) break;
    out.append(piece, length);
  }
  return out;
}

std::string PlainText(const std::string& text, size_t maxChars) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() == maxChars) break;
    out += c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  return out;
}

namespace {

const int64_t kMicros = 1000000;

// Micro-units (non-negative) as a decimal: the whole part, then at most six
// decimals without trailing zeros.
std::string MicroDecimal(int64_t micros) {
  std::string out = std::to_string(micros / kMicros);
  int64_t fraction = micros % kMicros;
  if (fraction == 0) return out;
  char digits[7];
  for (int i = 5; i >= 0; --i, fraction /= 10) digits[i] = char('0' + fraction % 10);
  int length = 6;
  while (digits[length - 1] == '0') --length;
  return out + "." + std::string(digits, size_t(length));
}

// The most points a side may have: far beyond any page, and well inside
// the precision of a PostScript real.
const double kMostPoints = 1e6;

bool SidePoints(uint32_t pixels, double density, const char* side, int64_t* micros, std::string* error) {
  double points = double(pixels) * 72.0 / density;
  if (!(points <= kMostPoints)) {
    *error = std::string("the picture is ") + std::to_string(int64_t(points)) + " points " + side +
             " at its density; the most is 1000000";
    return false;
  }
  *micros = std::llround(points * double(kMicros));
  if (*micros == 0) {
    *error = std::string("the picture is less than a millionth of a point ") + side + " at its density";
    return false;
  }
  return true;
}

}  // namespace

bool MakePointBox(uint32_t width, uint32_t height, double xDensity, double yDensity, PointBox* box,
                  std::string* error) {
  int64_t w = 0, h = 0;
  if (!SidePoints(width, xDensity, "wide", &w, error) || !SidePoints(height, yDensity, "high", &h, error)) return false;
  box->Width = MicroDecimal(w);
  box->Height = MicroDecimal(h);
  box->Right = (w + kMicros - 1) / kMicros;
  box->Top = (h + kMicros - 1) / kMicros;
  return true;
}

// Days since 1970-01-01 as a civil date (the proleptic Gregorian calendar,
// in eras of 400 years), whatever the platform's time_t.
std::string IsoDate(int64_t seconds) {
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t second = seconds - days * 86400;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year, (long long)month,
                (long long)day, (long long)(second / 3600), (long long)(second / 60 % 60), (long long)(second % 60));
  return text;
}

// SOURCE_DATE_EPOCH, when set, must be whole seconds since 1970: a build
// that asks for reproducible output and gets the clock instead would not
// notice.
bool CreationDate(std::string* date, std::string* error) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == 0) {
    *date = IsoDate(int64_t(std::time(nullptr)));
    return true;
  }
  int64_t seconds = 0;
  const int64_t kMostSeconds = 253402300799;  // 9999-12-31T23:59:59Z
  const char* p = epoch;
  for (; *p >= '0' && *p <= '9' && seconds <= kMostSeconds; ++p) seconds = seconds * 10 + (*p - '0');
  if (*p != 0 || seconds > kMostSeconds) {
    *error = "SOURCE_DATE_EPOCH is not a number of seconds since 1970 up to year 9999";
    return false;
  }
  *date = IsoDate(seconds);
  return true;
}

}  // namespace eps
}  // namespace qveps
