// The order of expanded names on Windows: a name the ANSI code page spells
// keeps the order of its bytes there with 'A'-'Z' as 'a'-'z' (the order of
// the byte strings the ANSI calls gave), single-byte and double-byte code
// pages alike; every other character comes after, case folded.
#include "platform/windows/sort_weight_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "front/argument_list.h"
#include "support/utf16_text.h"

namespace kelvor {
namespace {

unsigned current_code_page = 0;

sort_weight weight_in_current(char32_t c) {
  return windows::code_page_sort_weight(c, current_code_page);
}

// The name's bytes in `code_page`, as the ANSI calls gave them.
std::string bytes_in(const std::string& utf8, unsigned code_page) {
  const std::wstring wide = testing::utf16_of(utf8);
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> names, unsigned code_page) {
  current_code_page = code_page;
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return expanded_name_less(a, b, weight_in_current);
  });
  return names;
}

TEST(SortWeight, NamesOfTheCodePageKeepTheOrderOfTheirBytes) {
  struct code_page_case {
    unsigned code_page;
    std::vector<std::string> names;  // every one spelt by the code page
  };
  const code_page_case cases[] = {
      {1252, {"b", "A", "_x", "é", "É", "café", "cafe", "€uro", "Šk", "zz", "1", "ÿ", "Ÿ"}},
      {1251, {"Дом", "дача", "b", "A", "Ёлка", "ёж", "_", "я", "Я"}},
      // ア, チ and ヂ end in the bytes 'A', '`' and 'a'.
      {932, {"注文", "ｱ", "b", "A", "日本", "にほん", "ニホン", "_", "z", "ア", "チ", "ヂ", "xチ", "xア"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    std::vector<std::string> by_bytes = c.names;
    std::sort(by_bytes.begin(), by_bytes.end(), [&](const std::string& a, const std::string& b) {
      return expanded_name_less(bytes_in(a, c.code_page), bytes_in(b, c.code_page));
    });
    EXPECT_EQ(sorted(c.names, c.code_page), by_bytes);
  }
}

TEST(SortWeight, OtherCharactersComeAfterAndFoldTheirCase) {
  const std::vector<std::string> expected = {"a", "Z", "é", "дача", "Дом", "注", "\U0001F600"};
  EXPECT_EQ(sorted({"\U0001F600", "Дом", "注", "Z", "дача", "é", "a"}, 1252), expected);
}

TEST(SortWeight, TheUtf8CodePageOrdersByCodePoint) {
  const std::vector<std::string> expected = {"_", "a", "B", "é", "Дом", "дача", "注", "\U0001F600"};
  EXPECT_EQ(sorted({"\U0001F600", "дача", "Дом", "注", "é", "B", "a", "_"}, CP_UTF8), expected);
}

}  // namespace
}  // namespace kelvor
