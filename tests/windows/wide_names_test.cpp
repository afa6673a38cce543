// The names of the Win32 layer: UTF-8 inside, UTF-16 at the wide calls,
// every UTF-16 name (an unpaired surrogate too) the same after the round
// trip, and the "\\?\" form only for paths past the old limit.
#include "platform/windows/wide_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvor::windows {
namespace {

TEST(WideNames, EveryUtf16NameComesBackUnchanged) {
  const std::wstring names[] = {
      L"plain.vyk",
      L"\u0437\u0430\u043a\u0430\u0437.vyk",  // Cyrillic
      L"\u6ce8\u6587.vyk",                      // CJK
      L"cafe\u0301.vyk",                        // a combining accent
      L"\U0001F600.vyk",                        // a surrogate pair
      std::wstring(L"lone\xD800high.vyk"),      // unpaired surrogates, which NTFS allows
      std::wstring(L"lone\xDC00low\xDBFF"),
      std::wstring(L"\xDC00\xD800"),  // a pair in the wrong order is two units
  };
  for (const auto& name : names) {
    std::wstring back;
    ASSERT_TRUE(to_wide(from_wide(name), back));
    EXPECT_EQ(back, name);
  }
}

TEST(WideNames, Utf8OfPairsAndUnpairedSurrogates) {
  EXPECT_EQ(from_wide(L"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(from_wide(std::wstring(L"\xD800")), "\xED\xA0\x80");
  EXPECT_EQ(from_wide(L"caf\u00e9"), "caf\xC3\xA9");
}

TEST(WideNames, BytesThatAreNoUtf8NameNoFile) {
  for (const char* bad : {"caf\xE9.vyk", "\xC3", "\xC0\xAF", "\xF5\x80\x80\x80", "a\x80",
                          "\xE0\x80\x80"}) {
    std::wstring out;
    EXPECT_FALSE(to_wide(bad, out)) << bad;
    EXPECT_EQ(wide_path(bad).error(), ENOENT) << bad;
  }
  EXPECT_EQ(utf8_character_length("\xE6\xB3\xA8x", 0), 3u);
  EXPECT_EQ(utf8_character_length("\xE6\xB3", 0), 0u);
}

TEST(WideNames, OnlyLongPathsTakeTheLongForm) {
  EXPECT_EQ(wide_path("a.vyk").text(), L"a.vyk");
  EXPECT_EQ(wide_path("sub/a.vyk.").text(), L"sub/a.vyk.") << "read as the system always read it";
  const std::string long_name = "C:\\" + std::string(300, 'x') + "\\..\\a.vyk";
  EXPECT_EQ(wide_path(long_name).text(), L"\\\\?\\C:\\a.vyk") << "made whole first";
  const std::string long_share = "\\\\server\\share\\" + std::string(150, 'y') + "\\" +
                                 std::string(150, 'y');
  EXPECT_EQ(wide_path(long_share).text(), L"\\\\?\\UNC\\server\\share\\" + std::wstring(150, L'y') +
                                              L"\\" + std::wstring(150, L'y'));
  const std::string already = "\\\\?\\C:\\" + std::string(300, 'z') + "\\a.vyk";
  EXPECT_EQ(wide_path(already).text(), L"\\\\?\\C:\\" + std::wstring(300, L'z') + L"\\a.vyk");
  // No file system holds an entry of more than 255 UTF-16 units.
  EXPECT_EQ(wide_path(std::string(255, 'n')).error(), 0);
  EXPECT_EQ(wide_path("sub\\" + std::string(256, 'n')).error(), ENAMETOOLONG);
}

}  // namespace
}  // namespace kelvor::windows
