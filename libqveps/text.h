// UTF-8 and UTF-16 text: the filter takes names as UTF-16, the system and
// the callers as UTF-8 bytes.
#ifndef QVEPS_LIB_TEXT_H
#define QVEPS_LIB_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qveps {
// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);
// At most maxUnits units, or to the first zero; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits);
}  // namespace qveps

#endif
