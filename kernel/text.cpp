// UTF-16 names as the system takes them: UTF-8.
#include "kernel_internal.h"
#include "utf16.h"

bool KernelToUtf8(const char16_t* text, std::string* out) {
  out->clear();
  if (text == nullptr) return false;
  for (size_t i = 0; text[i] != 0;) {
    uint32_t code;
    if (!NextUtf16(text, SIZE_MAX, &i, &code)) return false;
    char bytes[4];
    out->append(bytes, EncodeUtf8(code, bytes));
  }
  return true;
}
