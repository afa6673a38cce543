/*
 * These tests cover the three steps that turn the text after -r into settings: making an
 * upper-case key, finding the command for that key, and applying the command's presets to a
 * settings record. The steps depend on their order, since the look-up knows upper-case words only
 * and the presets are chosen by the hook_command already stored in the record.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "front/hook_command.h"
#include "settings/hook_presets.h"

namespace kelvor {
namespace {

// The row with a-z_09{}` holds the neighbours of the letter range, ` just before a and { just
// after z, which must not be shifted. Bytes above ASCII stay whole, so a UTF-8 sequence is not
// damaged. The 40-letter text keeps its first 33 letters: the alphabet and then A to G.
TEST(HookCommandKey, UpperCasesAsciiOnlyAndCutsTo33) {
  struct key_case {
    std::string_view text;
    std::string_view key;
  };
  const key_case cases[] = {
      {"create", "CREATE"},
      {"ReSeRvE", "RESERVE"},
      {"", ""},
      {"f\xe9t\xc3\xa9", "F\xe9T\xc3\xa9"},  // bytes outside a-z stay as they are
      {"a-z_09{}`", "A-Z_09{}`"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG"},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_command_key(c.text), c.key) << c.text;
}

// CREAT and CREATES rule out a comparison by prefix in either direction. The view of six
// characters includes the zero byte, so a comparison that stopped there, as strcmp does, would
// wrongly find FETCH.
TEST(FindHookCommand, MatchesWholeUpperCaseWordsOnly) {
  struct find_case {
    std::string_view key;
    zul_command command;
  };
  const find_case cases[] = {
      {"CREATE", zul_command::create}, {"REPLACE", zul_command::replace},
      {"RESERVE", zul_command::reserve}, {"FETCH", zul_command::fetch},
      {"create", zul_command::none},  // the key is upper-cased before the look-up
      {"CREAT", zul_command::none},    {"CREATES", zul_command::none},
      {"FETCH ", zul_command::none},   {"", zul_command::none},
      {std::string_view("FETCH\0", 6), zul_command::none},
  };
  for (const auto& c : cases) EXPECT_EQ(find_hook_command(c.key), c.command) << c.key;
}

// Every field set away from both its default and the presets' values, so a
// preset that misses a field or touches one it should not shows.
run_settings unusual_settings(zul_command command) {
  run_settings s;
  s.break_at_length = false;
  s.max_length = 7;
  s.break_at_fields = false;
  s.break_keywords = false;
  s.keyword_mode = keyword_conversion::off;
  s.binary_output = true;
  s.preserve_stamps = true;
  s.keep_originals = true;
  s.verbosity = verbosity_level::quiet;
  s.hook_command = command;
  return s;
}

TEST(ApplyHookPresets, FixesTheFiveConversionSettings) {
  struct preset_case {
    zul_command command;
    bool break_keywords;
    keyword_conversion keyword_mode;
  };
  const preset_case cases[] = {
      {zul_command::create, true, keyword_conversion::to_percent},
      {zul_command::replace, true, keyword_conversion::to_percent},
      {zul_command::reserve, false, keyword_conversion::to_ampersand},
      {zul_command::fetch, false, keyword_conversion::to_ampersand},
  };
  for (const auto& c : cases) {
    // Starts from the same record as the input, so the fields not overwritten below, such as
    // binary_output and verbosity, must come through the preset unchanged.
    run_settings expected = unusual_settings(c.command);
    expected.break_at_length = true;
    expected.max_length = 60;
    expected.break_at_fields = true;
    expected.break_keywords = c.break_keywords;
    expected.keyword_mode = c.keyword_mode;

    run_settings settings = unusual_settings(c.command);
    apply_hook_presets(settings);
    // The cast is needed for the message because a scoped enumeration does not convert to a number
    // by itself.
    EXPECT_EQ(settings, expected) << static_cast<int>(c.command);

    // A preset over settings that already went the other way.
    settings = unusual_settings(c.command);
    // The first round starts with break_keywords off, so a preset that merely left it alone would
    // pass for reserve and fetch. Starting from the opposite value shows that the preset really
    // assigns both fields: for fetch, true must become false.
    settings.break_keywords = !c.break_keywords;
    settings.keyword_mode = c.keyword_mode == keyword_conversion::to_percent
                                ? keyword_conversion::to_ampersand
                                : keyword_conversion::to_percent;
    apply_hook_presets(settings);
    EXPECT_EQ(settings, expected) << static_cast<int>(c.command);
  }
}

// The starting length of 7 and the enabled break_keywords differ from what the reserve and fetch
// presets would leave, so falling through to one of them would show.
TEST(ApplyHookPresets, NoCommandChangesNothing) {
  run_settings settings = unusual_settings(zul_command::none);
  settings.break_keywords = true;
  apply_hook_presets(settings);
  run_settings expected = unusual_settings(zul_command::none);
  expected.break_keywords = true;
  EXPECT_EQ(settings, expected);
}

}  // namespace
}  // namespace kelvor
