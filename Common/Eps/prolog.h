// PostScript prolog scanning: the operations that the raster header scan is
// built from.
#ifndef PROLOG_H
#define PROLOG_H

#include "eps.h"

enum : uint32_t {
  LINE_BUFFER_SIZE = EPS_WORK_BUFFER_SIZE,  // the line buffer, the frame's work buffer
  LINE_MAX_CHARS = 4997,                    // a byte arriving after more than this ends the input
  TOKEN_BUFFER_SIZE = 100,                  // GetToken copies at most 99 characters
  ALIAS_BUFFER_SIZE = 10,                   // the definition alias: at most 9 characters
  DEFINITION_SLOTS = 500,
};

// What the line reader, the tokenizer and the operand parser found. These
// are answers, not statuses: only the missing argument is the status
// STATUS_INVALID_PARAMETER, and the two answers keep the reader's and the
// tokenizer's numbers (1 and -1) although they read as STATUS_SUCCESS and
// STATUS_NO_MEMORY.
enum LineResult : int32_t {
  LINE_READ = 1,
  LINE_END = -1,  // end of input: the characters stored before the stop stay in the line
  LINE_NO_ARGUMENT = STATUS_INVALID_PARAMETER,
};
enum TokenResult : int32_t {
  TOKEN_COPIED = 1,
  TOKEN_MISSING = -1,  // no such token: the token buffer is unchanged
  TOKEN_NO_ARGUMENT = STATUS_INVALID_PARAMETER,
};
enum OperandResult : int32_t {
  OPERAND_NUMBER = 1,
  OPERAND_NOT_A_NUMBER = 0,
  OPERAND_NO_ARGUMENT = STATUS_INVALID_PARAMETER,
};

// Reads one logical line into line (LINE_BUFFER_SIZE bytes) and leaves the
// file just after what the line consumed. stopName is the definition alias,
// "" when there is none. LINE_NO_ARGUMENT for handle -1 or no line.
LineResult ReadLogicalLine(int32_t handle, uint8_t* line, const char* stopName);

// Token index (1 or more) of text, at most 99 characters, into token
// (TOKEN_BUFFER_SIZE bytes); index -1 is the last token, cut the same way.
TokenResult GetToken(const char* text, char* token, int32_t index);

// The last token of text in full, into token of tokenSize bytes; it is cut
// only where tokenSize is too small. An empty text leaves token unchanged
// and counts as copied.
TokenResult GetLastToken(const char* text, char* token, uint32_t tokenSize);

// Where the last token of text (length characters, 1 or more) begins.
uint32_t LastTokenStart(const char* text, uint32_t length);

// The decimal value of text, skipping square brackets, modulo 2^32, into
// value; OPERAND_NOT_A_NUMBER (value unchanged) when text holds anything else.
OperandResult ParseOperand(const char* text, uint32_t* value);

#endif
