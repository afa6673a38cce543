#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "front/argument_list.h"

namespace kelvor {
namespace {

// A code page like Shift-JIS: 0x81..0x9F start a double-byte character.
// Its trail bytes may be '\' (0x5C) in real code pages; the fake also lets a
// trail byte be a quote, a blank or a wildcard, to show none is taken as one.
bool fake_lead_byte(unsigned char byte) { return byte >= 0x81 && byte <= 0x9F; }

// Answers each pattern with fixed entry names, and remembers what it was asked.
class fake_search final : public directory_search {
 public:
  explicit fake_search(std::map<std::string, std::vector<std::string>> entries = {})
      : entries_(std::move(entries)) {}

  void find_matches(const std::string& pattern, std::vector<std::string>& names) override {
    asked.push_back(pattern);
    if (const auto found = entries_.find(pattern); found != entries_.end()) {
      names.insert(names.end(), found->second.begin(), found->second.end());
    }
  }

  std::vector<std::string> asked;

 private:
  std::map<std::string, std::vector<std::string>> entries_;
};

std::vector<std::string> texts(const split_command_line& split) {
  std::vector<std::string> out;
  for (const auto& argument : split.arguments) out.push_back(argument.text);
  return out;
}

struct split_case {
  const char* name;
  std::string line;
  std::string program;
  std::vector<std::string> arguments;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

class Splitting : public ::testing::TestWithParam<split_case> {};

TEST_P(Splitting, GivesProgramNameAndArguments) {
  const auto& param = GetParam();
  const auto split = split_command_line_text(param.line, "C:\\unused.exe", no_lead_bytes);
  EXPECT_EQ(split.program_name, param.program);
  EXPECT_EQ(texts(split), param.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Splitting,
    ::testing::Values(
        split_case{"blanks_separate", "kelvor  -l40\t\t a.vyk \t", "kelvor", {"-l40", "a.vyk"}},
        split_case{"program_alone", "kelvor", "kelvor", {}},
        split_case{"quoted_program_keeps_blanks", "\"C:\\Program Files\\kelvor.exe\" -x",
                   "C:\\Program Files\\kelvor.exe", {"-x"}},
        split_case{"quoted_program_runs_to_the_end", "\"C:\\tools\\kelvor a b", "C:\\tools\\kelvor a b", {}},
        split_case{"unquoted_program_takes_quotes_and_backslashes_as_they_are",
                   "kel\\\"vor\"x y\" z", "kel\\\"vor\"x", {"y z"}},
        split_case{"argument_right_after_quoted_program", "\"kelvor\"-x a", "kelvor", {"-x", "a"}},
        split_case{"quotes_hold_blanks", "p \"a b\tc\" d", "p", {"a b\tc", "d"}},
        split_case{"quotes_inside_an_argument", "p ab\"c d\"e", "p", {"abc de"}},
        split_case{"backslashes_without_quote_stay", "p a\\\\b\\ c\\", "p", {"a\\\\b\\", "c\\"}},
        split_case{"two_backslashes_and_quote", "p a\\\\\"b c\"", "p", {"a\\b c"}},
        split_case{"one_backslash_and_quote", "p a\\\"b c", "p", {"a\"b", "c"}},
        split_case{"three_backslashes_and_quote", "p a\\\\\\\"b", "p", {"a\\\"b"}},
        split_case{"four_backslashes_and_quote", "p \\\\\\\\\" x", "p", {"\\\\ x"}},
        split_case{"escaped_quote_inside_quotes", "p \"a\\\"b c\"", "p", {"a\"b c"}},
        split_case{"two_quotes_inside_quotes_end_quoted_mode", "p \"a\"\" b", "p", {"a\"", "b"}},
        split_case{"two_quotes_inside_quotes_then_more", "p \"a\"\"b\" c", "p", {"a\"b c"}},
        split_case{"three_quotes_outside", "p a\"\"\"b c", "p", {"a\"b", "c"}},
        split_case{"empty_quotes_outside_vanish", "p ab\"\"cd", "p", {"abcd"}},
        split_case{"empty_argument", "p \"\" x \"\"", "p", {"", "x", ""}},
        split_case{"unclosed_quote_runs_to_the_end", "p \"a b  ", "p", {"a b  "}},
        split_case{"bytes_above_127_are_data", "p \xe9t\xe9 \xff", "p", {"\xe9t\xe9", "\xff"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(Splitting, EmptyCommandLineNamesTheProgramByItsWholePath) {
  // Splitting the path would make "Files\kelvor.exe" a file argument.
  const auto split = split_command_line_text("", "C:\\Program Files\\kelvor.exe", no_lead_bytes);
  EXPECT_EQ(split.program_name, "C:\\Program Files\\kelvor.exe");
  EXPECT_TRUE(split.arguments.empty());
}

TEST(Splitting, MarksArgumentsWhoseFirstCharacterWasAQuote) {
  const auto split = split_command_line_text("p \"a*\" b\"*\" \\\"c* \"\"", "", no_lead_bytes);
  ASSERT_EQ(split.arguments.size(), 4u);
  EXPECT_EQ(split.arguments[0], (split_argument{"a*", true}));
  EXPECT_EQ(split.arguments[1], (split_argument{"b*", false}));
  EXPECT_EQ(split.arguments[2], (split_argument{"\"c*", false}));
  EXPECT_EQ(split.arguments[3], (split_argument{"", true}));
}

struct dbcs_case {
  const char* name;
  std::string line;
  std::vector<std::string> with_dbcs;
  std::vector<std::string> without_dbcs;
};

void PrintTo(const dbcs_case& c, std::ostream* os) { *os << c.name; }

class DoubleByteSplitting : public ::testing::TestWithParam<dbcs_case> {};

TEST_P(DoubleByteSplitting, CopiesEachCharacterWhole) {
  const auto& param = GetParam();
  EXPECT_EQ(texts(split_command_line_text(param.line, "", fake_lead_byte)), param.with_dbcs);
  EXPECT_EQ(texts(split_command_line_text(param.line, "", no_lead_bytes)), param.without_dbcs);
}

INSTANTIATE_TEST_SUITE_P(
    TrailBytes, DoubleByteSplitting,
    ::testing::Values(
        // 0x81 0x5C is one character; its second byte does not escape the quote.
        dbcs_case{"trail_backslash_before_quote", "p \x81\\\"a b\"", {"\x81\\a b"}, {"\x81\"a", "b"}},
        dbcs_case{"trail_quote", "p \x81\" x", {"\x81\"", "x"}, {"\x81 x"}},
        dbcs_case{"trail_blank", "p \x81 x", {"\x81 x"}, {"\x81", "x"}},
        dbcs_case{"trail_quote_inside_quotes", "p \"\x81\" x\"", {"\x81\" x"}, {"\x81", "x"}},
        dbcs_case{"lead_byte_ends_the_line", "p a\x81", {"a\x81"}, {"a\x81"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(DoubleByteSplitting, QuotedProgramNameKeepsATrailQuote) {
  const auto split = split_command_line_text("\"a\x81\"b\" x", "", fake_lead_byte);
  EXPECT_EQ(split.program_name, "a\x81\"b");
  EXPECT_EQ(texts(split), std::vector<std::string>{"x"});
}

struct prefix_case {
  std::string pattern;
  std::optional<std::size_t> prefix;
};

TEST(PatternPrefix, EndsAtTheLastSeparatorBeforeTheFirstWildcard) {
  const std::vector<prefix_case> cases = {
      {"*.vyk", 0},           {"a?c", 0},
      {"sub\\*.vyk", 4},      {"sub/*.vyk", 4},
      {"a\\b/c\\d*", 6},      {"sub\\x*\\y\\z", 4},
      {"\\*", 1},             {"/*.vyk", 1},
      {"c:*.vyk", 2},         {"c:\\d\\*.vyk", 5},
      {":*", std::nullopt},   {"ab:*", std::nullopt},
      {"c:\\d:*", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_prefix_length(c.pattern, no_lead_bytes), c.prefix) << c.pattern;
  }
}

TEST(PatternPrefix, ATrailByteIsNoSeparatorAndNoWildcard) {
  EXPECT_EQ(pattern_prefix_length("\x81\\*", fake_lead_byte), 0u);
  EXPECT_EQ(pattern_prefix_length("\x81\\*", no_lead_bytes), 2u);
  EXPECT_EQ(pattern_prefix_length("d\\\x81:*", fake_lead_byte), 2u);
  EXPECT_FALSE(holds_wildcard("\x81?\x81*", fake_lead_byte));
  EXPECT_TRUE(holds_wildcard("\x81?\x81*", no_lead_bytes));
}

TEST(ExpandedOrder, FoldsOnlyAsciiLettersAndComparesUnsignedBytes) {
  std::vector<std::string> names = {"b", "\xe9", "ab", "Ab", "_x", "a", "B.txt", "Z", "a.txt", "1"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return expanded_name_less(x, y); });
  const std::vector<std::string> expected = {"1", "_x", "a", "a.txt", "Ab", "ab",
                                             "b", "B.txt", "Z", "\xe9"};
  EXPECT_EQ(names, expected);
}

// A code page of one byte a character that holds U+0000 to U+00FF (as
// Latin-1 does), in the form the Windows order gives: its characters by
// their byte, 'A'-'Z' as 'a'-'z', each other character after all of them,
// by its code point, Cyrillic 'а'-'я' as 'А'-'Я'.
sort_weight latin1_weight(char32_t c) {
  const auto ascii_folded = [](char32_t x) { return x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x; };
  if (c < 0x100) return {ascii_folded(c), c};
  constexpr std::uint64_t outside = std::uint64_t{1} << 32;
  const char32_t upper = c >= 0x0430 && c <= 0x044F ? c - 0x20 : c;
  return {outside + upper, outside + c};
}

// Names in UTF-8: the weights of whole characters decide, and names the code
// page spells keep the order of their bytes there.
TEST(ExpandedOrder, Utf8NamesByTheWeightsOfTheirCharacters) {
  std::vector<std::string> names = {
      "\xd0\x94\xd0\xbe\xd0\xbc",  // Дом
      "\xe6\xb3\xa8",              // 注
      "b",
      "caf\xc3\xa9",               // café
      "\xd0\xb4\xd0\xb0",          // да
      "Ab",
      "\xc3\x89t\xc3\xa9",         // Été
      "cafe\xcc\x81",              // cafe + combining acute
      "\xf0\x9f\x98\x80",          // U+1F600
      "\xd0\x94\xd0\xb0",          // Да
      "a",
      "_x",
      "\xc3\xa9t\xc3\xa9",         // été
  };
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    return expanded_name_less(x, y, latin1_weight);
  });
  const std::vector<std::string> expected = {
      "_x", "a", "Ab", "b", "cafe\xcc\x81", "caf\xc3\xa9",
      "\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9",  // É and é are two letters of the code page
      "\xd0\x94\xd0\xb0", "\xd0\xb4\xd0\xb0",    // Да and да: alike, then by code point
      "\xd0\x94\xd0\xbe\xd0\xbc", "\xe6\xb3\xa8", "\xf0\x9f\x98\x80",
  };
  EXPECT_EQ(names, expected);
}

// The same order as the byte order for names of the code page, and a byte
// that starts no character after every character.
TEST(ExpandedOrder, WeightsKeepTheByteOrderOfTheCodePage) {
  const std::vector<std::string> ascii = {"1", "_x", "a", "a.txt", "Ab", "ab", "b", "B.txt", "Z"};
  for (const auto& x : ascii) {
    for (const auto& y : ascii) {
      EXPECT_EQ(expanded_name_less(x, y, latin1_weight), expanded_name_less(x, y)) << x << " " << y;
    }
  }
  EXPECT_TRUE(expanded_name_less("\xf0\x9f\x98\x80", "\xff", latin1_weight));
  EXPECT_TRUE(expanded_name_less("a\xc3\xa9", "a\xc3", latin1_weight));
}

// Every byte of a UTF-8 character beyond ASCII is 0x80 or above: a name in
// any script splits and expands with no lead bytes at all.
TEST(Utf8Expansion, PatternsInOtherScriptsExpandSortedByTheWeights) {
  fake_search search{{
      {"\xd0\xbf\\*", {"\xd0\xb4\xd0\xb0", "b", "\xd0\x94\xd0\xbe"}},  // п\*: да b До
  }};
  const auto list = build_argument_list("k \xd0\xbf\\* \"\xe6\xb3\xa8 *\"", "", search,
                                        no_lead_bytes, latin1_weight);
  ASSERT_TRUE(list.has_value());
  const std::vector<std::string> expected = {"k", "\xd0\xbf\\b", "\xd0\xbf\\\xd0\xb4\xd0\xb0",
                                             "\xd0\xbf\\\xd0\x94\xd0\xbe", "\xe6\xb3\xa8 *"};
  EXPECT_EQ(*list, expected);
}

class Expansion : public ::testing::Test {
 protected:
  std::vector<std::string> build(std::string_view line, lead_byte_test lead = no_lead_bytes) {
    auto list = build_argument_list(line, "C:\\kelvor.exe", search, lead);
    EXPECT_TRUE(list.has_value());
    return list.value_or(std::vector<std::string>{});
  }

  fake_search search{{
      {"*.vyk", {"b.vyk", ".", "A.vyk", ".."}},
      {"?.vyk", {"b.vyk", "A.vyk"}},
      {"sub\\*.vyk", {"x.vyk", "W.vyk"}},
      {"sub/*.vyk", {"x.vyk"}},
      {"c:*.vyk", {"x.vyk"}},
      {"\\*.vyk", {"x.vyk"}},
      {"-q*", {"-quiet"}},
      {"dots*", {".", ".."}},
      {"\x81\\*", {"y"}},
  }};
};

TEST_F(Expansion, MatchesTakeThePatternsPlaceSortedAmongThemselves) {
  EXPECT_EQ(build("kelvor -x zz *.vyk a"),
            (std::vector<std::string>{"kelvor", "-x", "zz", "A.vyk", "b.vyk", "a"}));
  EXPECT_EQ(search.asked, std::vector<std::string>{"*.vyk"});
}

TEST_F(Expansion, QuestionMarkIsAWildcardToo) {
  EXPECT_EQ(build("kelvor ?.vyk"), (std::vector<std::string>{"kelvor", "A.vyk", "b.vyk"}));
}

TEST_F(Expansion, ArgumentThatBeganWithAQuoteIsNeverExpanded) {
  EXPECT_EQ(build("kelvor \"*.vyk\" \"?\".vyk"),
            (std::vector<std::string>{"kelvor", "*.vyk", "?.vyk"}));
  EXPECT_TRUE(search.asked.empty());
}

TEST_F(Expansion, QuotesInsideAnArgumentDoNotProtectIt) {
  EXPECT_EQ(build("kelvor *\".vyk\""), (std::vector<std::string>{"kelvor", "A.vyk", "b.vyk"}));
}

TEST_F(Expansion, MatchesKeepTheDirectoryPrefix) {
  EXPECT_EQ(build("k sub\\*.vyk sub/*.vyk c:*.vyk \\*.vyk"),
            (std::vector<std::string>{"k", "sub\\W.vyk", "sub\\x.vyk", "sub/x.vyk", "c:x.vyk",
                                      "\\x.vyk"}));
}

TEST_F(Expansion, PatternWithoutMatchesPassesUnchanged) {
  EXPECT_EQ(build("k none*.vyk dots*"), (std::vector<std::string>{"k", "none*.vyk", "dots*"}));
  EXPECT_EQ(search.asked, (std::vector<std::string>{"none*.vyk", "dots*"}));
}

TEST_F(Expansion, ColonThatIsNotADriveStopsTheExpansion) {
  EXPECT_EQ(build("k ab:*.vyk"), (std::vector<std::string>{"k", "ab:*.vyk"}));
  EXPECT_TRUE(search.asked.empty());
}

TEST_F(Expansion, OptionsAreExpandedLikeAnyArgument) {
  EXPECT_EQ(build("k -q*"), (std::vector<std::string>{"k", "-quiet"}));
}

TEST_F(Expansion, ArgumentsWithoutWildcardsAreNotLookedUp) {
  EXPECT_EQ(build("k a.vyk \"\" -l40"), (std::vector<std::string>{"k", "a.vyk", "", "-l40"}));
  EXPECT_TRUE(search.asked.empty());
}

TEST_F(Expansion, DoubleByteCharactersHideTheirTrailBytes) {
  // With the double-byte code page "\x81\\" is one character: no prefix.
  EXPECT_EQ(build("k \x81\\*", fake_lead_byte), (std::vector<std::string>{"k", "y"}));
  EXPECT_EQ(build("k \x81\\*", no_lead_bytes), (std::vector<std::string>{"k", "\x81\\y"}));
  // A trail byte '?' makes no pattern.
  EXPECT_EQ(build("k \x81?", fake_lead_byte), (std::vector<std::string>{"k", "\x81?"}));
}

class exhausted_search final : public directory_search {
 public:
  void find_matches(const std::string&, std::vector<std::string>&) override {
    throw std::bad_alloc();
  }
};

TEST(ArgumentSpace, RunningOutOfMemoryGivesNoList) {
  exhausted_search search;
  EXPECT_FALSE(build_argument_list("k a *.vyk", "", search, no_lead_bytes).has_value());
  EXPECT_TRUE(build_argument_list("k a b", "", search, no_lead_bytes).has_value())
      << "no pattern, no search";
}

}  // namespace
}  // namespace kelvor
