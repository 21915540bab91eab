// Tokens and numeric operands.
#include <cstring>

#include "prolog.h"
#include "testhost.h"

namespace {

struct TokenCase {
  const char* Text;
  int32_t Index;
  TokenResult Result;
  const char* Token;  // what the buffer holds afterwards ("untouched" when the call fails)
};

// Each space ends a token, so the two spaces of "a  b" enclose an empty second one. The indexed
// form and the last-token form differ at the edges. A trailing space yields an empty last token
// but no third one, and a leading space stays part of the last token, as in " a" for -1.
TEST(Tokens, PicksTheNthAndTheLast) {
  const std::string long150(150, 'x');
  const TokenCase cases[] = {
      {"a  b", 1, TOKEN_COPIED, "a"},
      {"a  b", 2, TOKEN_COPIED, ""},
      {"a  b", 3, TOKEN_COPIED, "b"},
      {"a b ", 3, TOKEN_MISSING, "untouched"},
      {"a b ", -1, TOKEN_COPIED, ""},
      {" a", 1, TOKEN_COPIED, ""},
      {" a", 2, TOKEN_COPIED, "a"},
      {" a", -1, TOKEN_COPIED, " a"},
      {"abc", 1, TOKEN_COPIED, "abc"},
      {"abc", -1, TOKEN_COPIED, "abc"},
      {"abc", 2, TOKEN_MISSING, "untouched"},
      {"x", -1, TOKEN_COPIED, "x"},
      {"abc", 0, TOKEN_MISSING, "untouched"},
      {"abc", -2, TOKEN_MISSING, "untouched"},
      {"", 1, TOKEN_MISSING, "untouched"},
      {"", -1, TOKEN_COPIED, "untouched"},
      {"w h 8 [w 0 0 h neg 0 h] image", 4, TOKEN_COPIED, "[w"},
      {"w h 8 [w 0 0 h neg 0 h] image", 10, TOKEN_COPIED, "h]"},
      {"w h 8 [w 0 0 h neg 0 h] image", 11, TOKEN_COPIED, "image"},
      {"w h 8 [w 0 0 h neg 0 h] image", 12, TOKEN_MISSING, "untouched"},
  };
  for (const TokenCase& c : cases) {
    char token[TOKEN_BUFFER_SIZE];
    // The marker tells a call that wrote an empty token from one that left the buffer alone. The
    // last token of "" counts as copied and still leaves the marker in place.
    std::strcpy(token, "untouched");
    EXPECT_EQ(GetToken(c.Text, token, c.Index), c.Result) << '"' << c.Text << "\" " << c.Index;
    EXPECT_STREQ(token, c.Token) << '"' << c.Text << "\" " << c.Index;
  }
}

TEST(Tokens, LongTokensAreCutOnlyByTheIndexedForm) {
  // The text is 152 characters long, and its last token starts at offset 2.
  const std::string text = "a " + std::string(150, 'x');
  // A guard zone after the 100-byte buffer shows that nothing runs past it.
  char token[TOKEN_BUFFER_SIZE + 16];
  // Filling with a nonzero byte makes a missing terminator show: the token has to be 99 characters
  // and its own zero.
  std::memset(token, 0x55, sizeof token);
  EXPECT_EQ(GetToken(text.c_str(), token, 2), TOKEN_COPIED);
  EXPECT_EQ(std::string(token), std::string(99, 'x'));
  // The refill keeps the second call from passing on what the first one left.
  std::memset(token, 0x55, sizeof token);
  EXPECT_EQ(GetToken(text.c_str(), token, -1), TOKEN_COPIED);
  EXPECT_EQ(std::string(token), std::string(99, 'x'));
  for (size_t i = TOKEN_BUFFER_SIZE; i < sizeof token; ++i) EXPECT_EQ(token[i], 0x55);

  // GetLastToken is told the size of its buffer, so a larger one receives all 150 characters that
  // GetToken cuts to 99.
  std::vector<char> whole(LINE_BUFFER_SIZE);
  EXPECT_EQ(GetLastToken(text.c_str(), whole.data(), LINE_BUFFER_SIZE), TOKEN_COPIED);
  EXPECT_EQ(std::string(whole.data()), std::string(150, 'x'));
  EXPECT_EQ(LastTokenStart(text.c_str(), uint32_t(text.size())), 2u);
}

TEST(Tokens, RefusesMissingArguments) {
  char token[TOKEN_BUFFER_SIZE];
  uint32_t value = 0;
  EXPECT_EQ(GetToken(nullptr, token, 1), TOKEN_NO_ARGUMENT);
  EXPECT_EQ(GetToken("a", nullptr, 1), TOKEN_NO_ARGUMENT);
  EXPECT_EQ(GetLastToken(nullptr, token, sizeof token), TOKEN_NO_ARGUMENT);
  EXPECT_EQ(GetLastToken("a", nullptr, sizeof token), TOKEN_NO_ARGUMENT);
  EXPECT_EQ(ParseOperand(nullptr, &value), OPERAND_NO_ARGUMENT);
  EXPECT_EQ(ParseOperand("1", nullptr), OPERAND_NO_ARGUMENT);
  // The enumerator has to keep the value of the status constant.
  EXPECT_EQ(int32_t(TOKEN_NO_ARGUMENT), STATUS_INVALID_PARAMETER);
}

// A value and whether there was one: "4294967283" is the number
// 4294967283, not a status.
TEST(Tokens, ParsesDecimalOperands) {
  const struct {
    const char* Text;
    bool Number;
    uint32_t Value;
  } cases[] = {
      {"[256", true, 256},
      {"256]", true, 256},
      {"[]", true, 0},
      {"", true, 0},
      {"1[2]3", true, 123},
      {"0", true, 0},
      {"007", true, 7},
      {"-256", false, 0},
      {"0.5", false, 0},
      {"2a", false, 0},
      {"+1", false, 0},
      {"\x80", false, 0},
      {" 1", false, 0},
      {"4294967297", true, 1},
      {"2147483648", true, 2147483648u},
      {"4294967295", true, 4294967295u},
      {"4294967283", true, 4294967283u},
  };
  for (const auto& c : cases) {
    // No case expects 12345, so finding it afterwards proves that a refused operand left the
    // output alone.
    uint32_t value = 12345;
    // Brackets are skipped wherever they stand, so "1[2]3" is 123 and "[]" is 0. Values wrap at 32
    // bits: 4294967297 is 2^32 + 1 and gives 1.
    EXPECT_EQ(ParseOperand(c.Text, &value), c.Number ? OPERAND_NUMBER : OPERAND_NOT_A_NUMBER) << '"' << c.Text << '"';
    EXPECT_EQ(value, c.Number ? c.Value : 12345u) << '"' << c.Text << '"';
  }
}

}  // namespace
