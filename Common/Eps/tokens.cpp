// Tokens and numeric operands: space-separated pieces of a logical line or a
// definition text, and their decimal values.
#include <cstring>

#include "prolog.h"

namespace {

void CopyToken(const char* from, uint32_t length, char* token) {
  memcpy(token, from, length);
  token[length] = 0;
}

}  // namespace

uint32_t LastTokenStart(const char* text, uint32_t length) {
  // Only spaces at positions 1 and later separate; with none, the token is
  // the whole text, a space at position 0 included.
  uint32_t start = length;
  while (start > 1 && text[start - 1] != ' ') --start;
  return start == 1 ? 0 : start;
}

TokenResult GetLastToken(const char* text, char* token, uint32_t tokenSize) {
  if (text == nullptr || token == nullptr || tokenSize == 0) return TOKEN_NO_ARGUMENT;
  uint32_t length = uint32_t(strlen(text));
  if (length == 0) return TOKEN_COPIED;
  uint32_t start = LastTokenStart(text, length);
  uint32_t tokenLength = length - start;
  if (tokenLength > tokenSize - 1) tokenLength = tokenSize - 1;
  CopyToken(text + start, tokenLength, token);
  return TOKEN_COPIED;
}

TokenResult GetToken(const char* text, char* token, int32_t index) {
  if (text == nullptr || token == nullptr) return TOKEN_NO_ARGUMENT;
  if (index == -1) return GetLastToken(text, token, TOKEN_BUFFER_SIZE);
  if (index < 1) return TOKEN_MISSING;
  int32_t counter = 1;
  for (const char* p = text; *p != 0; ++p) {
    if (counter == index) {
      uint32_t length = 0;
      while (p[length] != 0 && p[length] != ' ' && length < TOKEN_BUFFER_SIZE - 1) ++length;
      CopyToken(p, length, token);
      return TOKEN_COPIED;
    }
    if (*p == ' ') ++counter;
  }
  return TOKEN_MISSING;
}

OperandResult ParseOperand(const char* text, uint32_t* value) {
  if (text == nullptr || value == nullptr) return OPERAND_NO_ARGUMENT;
  uint32_t sum = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
    if (*p >= '0' && *p <= '9')
      sum = sum * 10u + uint32_t(*p - '0');
    else if (*p != '[' && *p != ']')
      return OPERAND_NOT_A_NUMBER;
  }
  *value = sum;
  return OPERAND_NUMBER;
}
