// JSON strings and numbers.
#include "json.h"

#include <cmath>
#include <cstdio>

namespace {
// How many bytes follow a UTF-8 sequence's first, by that byte; 4 for a
// byte that begins none.
size_t FollowingBytes(unsigned char c) {
  return c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 4;
}

// Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
bool IsCharacter(uint32_t code, size_t extra) {
  if (extra == 2) return code >= 0x800 && (code < 0xD800 || code > 0xDFFF);
  if (extra == 3) return code >= 0x10000 && code <= 0x10FFFF;
  return true;
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t extra = FollowingBytes(c);
  if (extra == 4 || extra >= text.size() - i) return extra == 0 ? 1 : 0;
  uint32_t code = c & (0x7F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  return IsCharacter(code, extra) ? extra + 1 : 0;
}

std::string Escape(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value);
  return text;
}
}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += Escape(0xDC00u + c);
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += Escape(c);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string JsonStringList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return "0";  // never "-0"
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
  if (!members_.empty()) members_ += ",";
  members_ += JsonString(key) + ":" + json;
  return *this;
}
