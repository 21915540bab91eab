// Tokens and numeric operands.
#include <cstring>

#include "prolog.h"
#include "testhost.h"

namespace {

struct TokenCase {
  const char* Text;
  int32_t Index;
  int32_t Result;
  const char* Token;  // what the buffer holds afterwards ("untouched" when the call fails)
};

TEST(Tokens, PicksTheNthAndTheLast) {
  const std::string long150(150, 'x');
  const TokenCase cases[] = {
      {"a  b", 1, 1, "a"},
      {"a  b", 2, 1, ""},
      {"a  b", 3, 1, "b"},
      {"a b ", 3, -1, "untouched"},
      {"a b ", -1, 1, ""},
      {" a", 1, 1, ""},
      {" a", 2, 1, "a"},
      {" a", -1, 1, " a"},
      {"abc", 1, 1, "abc"},
      {"abc", -1, 1, "abc"},
      {"abc", 2, -1, "untouched"},
      {"x", -1, 1, "x"},
      {"abc", 0, -1, "untouched"},
      {"abc", -2, -1, "untouched"},
      {"", 1, -1, "untouched"},
      {"", -1, 1, "untouched"},
      {"w h 8 [w 0 0 h neg 0 h] image", 4, 1, "[w"},
      {"w h 8 [w 0 0 h neg 0 h] image", 10, 1, "h]"},
      {"w h 8 [w 0 0 h neg 0 h] image", 11, 1, "image"},
      {"w h 8 [w 0 0 h neg 0 h] image", 12, -1, "untouched"},
  };
  for (const TokenCase& c : cases) {
    char token[TOKEN_BUFFER_SIZE];
    std::strcpy(token, "untouched");
    EXPECT_EQ(GetToken(c.Text, token, c.Index), c.Result) << '"' << c.Text << "\" " << c.Index;
    EXPECT_STREQ(token, c.Token) << '"' << c.Text << "\" " << c.Index;
  }
}

TEST(Tokens, LongTokensAreCutOnlyByTheIndexedForm) {
  const std::string text = "a " + std::string(150, 'x');
  // A guard zone after the 100-byte buffer shows that nothing runs past it.
  char token[TOKEN_BUFFER_SIZE + 16];
  std::memset(token, 0x55, sizeof token);
  EXPECT_EQ(GetToken(text.c_str(), token, 2), 1);
  EXPECT_EQ(std::string(token), std::string(99, 'x'));
  std::memset(token, 0x55, sizeof token);
  EXPECT_EQ(GetToken(text.c_str(), token, -1), 1);
  EXPECT_EQ(std::string(token), std::string(99, 'x'));
  for (size_t i = TOKEN_BUFFER_SIZE; i < sizeof token; ++i) EXPECT_EQ(token[i], 0x55);

  std::vector<char> whole(LINE_BUFFER_SIZE);
  EXPECT_EQ(GetLastToken(text.c_str(), whole.data(), LINE_BUFFER_SIZE), 1);
  EXPECT_EQ(std::string(whole.data()), std::string(150, 'x'));
  EXPECT_EQ(LastTokenStart(text.c_str(), uint32_t(text.size())), 2u);
}

TEST(Tokens, RefusesMissingArguments) {
  char token[TOKEN_BUFFER_SIZE];
  EXPECT_EQ(GetToken(nullptr, token, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetToken("a", nullptr, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetLastToken(nullptr, token, sizeof token), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetLastToken("a", nullptr, sizeof token), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ParseOperand(nullptr), STATUS_INVALID_PARAMETER);
}

TEST(Tokens, ParsesDecimalOperands) {
  const struct {
    const char* Text;
    int32_t Value;
  } cases[] = {
      {"[256", 256},      {"256]", 256}, {"[]", 0},    {"", 0},           {"1[2]3", 123},
      {"0", 0},           {"007", 7},    {"-256", -1}, {"0.5", -1},       {"2a", -1},
      {"+1", -1},         {"\x80", -1},  {" 1", -1},   {"4294967297", 1}, {"2147483648", INT32_MIN},
      {"4294967295", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOperand(c.Text), c.Value) << '"' << c.Text << '"';
}

}  // namespace
