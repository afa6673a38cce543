// What the console's wide output is given: UTF-8 converted whole, a
// character cut between two writes held back until its rest arrives.
#include "platform/windows/console_text_windows.h"

#include <gtest/gtest.h>

namespace kelvor::windows {
namespace {

TEST(ConsoleText, Utf8BecomesTheUtf16OfTheSameCharacters) {
  EXPECT_EQ(console_text("updating file \xd0\xb7\xd0\xb0.vyk\n"), L"updating file \u0437\u0430.vyk\n");
  EXPECT_EQ(console_text("\xf0\x9f\x98\x80 \xe6\xb3\xa8"), L"\U0001F600 \u6ce8");
  EXPECT_EQ(console_text(""), L"");
}

TEST(ConsoleText, AStrayByteIsOneCharacterOfTheConsolesCodePage) {
  const std::wstring shown = console_text("a\xe9z\xc3");
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.front(), L'a');
  EXPECT_EQ(shown[2], L'z');
}

TEST(ConsoleText, AnUnfinishedCharacterAtTheEndIsHeldBack) {
  struct tail_case {
    std::string_view text;
    std::size_t held;
  };
  const tail_case cases[] = {
      {"abc", 0},
      {"ab\xd0", 1},
      {"ab\xd0\xb7", 0},
      {"\xe6\xb3", 2},
      {"\xe6\xb3\xa8", 0},
      {"\xf0\x9f\x98", 3},
      {"\xf0\x9f\x98\x80", 0},
      {"a\x80", 0},  // a stray continuation byte waits for nothing
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unfinished_character(c.text), c.held) << c.text.size();
  }
}

}  // namespace
}  // namespace kelvor::windows
