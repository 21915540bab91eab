// UTF-8 and UTF-16 text: names as the system and as the filter take them.
#include "text.h"

#include "utf16.h"

namespace qveps {
// A NUL inside the text would end the name early: it is not taken.
bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t code;
    if (!NextUtf8(bytes, text.size(), &i, &code) || code == 0) return false;
    char16_t units[2];
    out->append(units, EncodeUtf16(code, units));
  }
  return true;
}

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
  std::string out;
  for (size_t i = 0; i < maxUnits && text[i] != 0;) {
    uint32_t code;
    if (!NextUtf16(text, maxUnits, &i, &code)) {
      code = 0xFFFD;
      ++i;
    }
    char bytes[4];
    out.append(bytes, EncodeUtf8(code, bytes));
  }
  return out;
}
}  // namespace qveps
