// The settings file of --settings=FILE: which words it gives, which it
// refuses and how it tells them, and where they go in the argument list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/long_options.h"
#include "front/settings_file.h"
#include "platform/file_system.h"
#include "support/string_sink.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::temp_dir;

// One file text and its outcome. An empty err marks a good file, whose words are compared;
// otherwise the words are not looked at, because a single bad word means no list is returned.
struct settings_case {
  const char* name;
  std::string text;
  std::vector<std::string> words;  // when good
  std::string err;                 // when bad: every bad word's message
};

TEST(SettingsFile, GivesItsLetterOptionsOrTellsEachBadWord) {
  const settings_case cases[] = {
      {"empty", "", {}, ""},
      {"only comments", "# nothing here\n   # nor here", {}, ""},
      {"blanks and line ends", "-l72\t-c\n\n  -b\r\n-x", {"-l72", "-c", "-b", "-x"}, ""},
      {"comment right after a word", "-l#-c\n-s # -u1 too\n", {"-l", "-s"}, ""},
      {"no line end at the end", "-u1", {"-u1"}, ""},
      {"hook command in its word", "-rFETCH -q", {"-rFETCH", "-q"}, ""},
      {"hook command as the next word", "-r\n  fetch\n", {"-r", "fetch"}, ""},
      {"keep and help spellings", "-keep -help", {"-keep", "-help"}, ""},
      {"file name", "-l\norders.vyk\n", {}, "@:2: Not a letter option: orders.vyk\n"},
      {"long option", "--check", {}, "@:1: Not a letter option: --check\n"},
      {"lone dash", "-", {}, "@:1: Not a letter option: -\n"},
      {"bad letter options", "-l0 -z\n-bx", {},
       "@:1: Unknown option: -l0\n@:1: Unknown option: -z\n@:2: Unknown option: -bx\n"},
      // At the end, a bare -r would take the command line's first argument.
      {"bare hook option last", "-c -r", {}, "@:1: Unknown option: -r\n"},
      {"bare hook option before an option", "-r -l", {}, "@:1: Unknown option: -r\n"},
      // As on the command line, a bare -r takes no word that begins with
      // '-': that word is told on its own.
      {"bare hook option before a bad word", "-r\n--check -r -z", {},
       "@:1: Unknown option: -r\n@:2: Not a letter option: --check\n@:2: Unknown option: -r\n"
       "@:2: Unknown option: -z\n"},
      {"unknown hook command", "-r\n\nmake -rCreat", {},
       "@:1: Unknown ZUL command MAKE\n@:3: Unknown ZUL command CREAT\n"},
      {"every bad word, good ones passed", "-l\nx.vyk -c\n# y.vyk\n--diff", {},
       "@:2: Not a letter option: x.vyk\n@:4: Not a letter option: --diff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.write("s", c.text).string();
    string_sink err;
    const auto words = read_settings_file(path, native_file_system(), err);
    std::string expected_err = c.err;  // '@' stands for the file's name
    // The next search starts behind the path just put in. Starting at the same place would find an
    // '@' in the path itself and replace it again without end.
    for (auto at = expected_err.find('@'); at != std::string::npos;
         at = expected_err.find('@', at + path.size())) {
      expected_err.replace(at, 1, path);
    }
    // Compared before the two outcomes part, so a good file is also shown to be read without any
    // message.
    EXPECT_EQ(err.text(), expected_err);
    if (c.err.empty()) {
      // This must be an ASSERT, as the next line dereferences the result. A failure here ends the
      // whole test, and the rows after it do not run.
      ASSERT_TRUE(words.has_value());
      EXPECT_EQ(*words, c.words);
    } else {
      EXPECT_FALSE(words.has_value());
    }
  }
}

// The file is never created. The error text is asked of the same file system object, because its
// wording belongs to the system the test runs on.
TEST(SettingsFile, ThatCannotBeReadIsToldWithTheErrorText) {
  temp_dir dir;
  const std::string missing = (dir / "missing").string();
  string_sink err;
  EXPECT_FALSE(read_settings_file(missing, native_file_system(), err).has_value());
  EXPECT_EQ(err.text(), "Cannot read settings file " + missing + ": " +
                            native_file_system().error_text(2) + "\n");
}

TEST(SettingsFile, WordsGoBeforeTheCommandLinesOwnInFileOrder) {
  temp_dir dir;
  const std::string first = dir.write("first", "-l30 -b").string();
  const std::string second = dir.write("second", "-c").string();
  const std::vector<std::string> arguments = {"kelvor", "--settings=" + first, "-l40", "a.vyk",
                                              "--SETTINGS=" + second};
  // The options are read first, since the splice takes its file names from this set. They stand in
  // command line order, whichever case the option word was written in.
  const long_option_set modes = read_long_options(arguments);
  ASSERT_EQ(modes.settings_files, (std::vector<std::string>{first, second}));
  string_sink err;
  const auto spliced = with_settings_files(arguments, modes, native_file_system(), err);
  ASSERT_TRUE(spliced.has_value());
  // The words of both files go in right after the program name, even though the second file is
  // named last. The --settings arguments themselves stay in the list, so a later reader must still
  // accept them.
  EXPECT_EQ(*spliced, (std::vector<std::string>{"kelvor", "-l30", "-b", "-c", arguments[1],
                                                "-l40", "a.vyk", arguments[4]}));
  EXPECT_EQ(err.text(), "");

  // Every file is read and told; one bad file is enough to end the run.
  const std::string bad = dir.write("bad", "x").string();
  // The first file holds a bad word and the second does not exist, so the two kinds of failure
  // meet in one call.
  const std::vector<std::string> two_bad = {"kelvor", "--settings=" + bad,
                                            "--settings=" + (dir / "none").string()};
  EXPECT_FALSE(with_settings_files(two_bad, read_long_options(two_bad), native_file_system(), err)
                   .has_value());
  // The sink is the one used above and was empty until this call, so the text is exactly the two
  // messages, in the order of the arguments.
  EXPECT_EQ(err.text(), bad + ":1: Not a letter option: x\nCannot read settings file " +
                            (dir / "none").string() + ": " + native_file_system().error_text(2) +
                            "\n");
}

// A name must follow the '=', so "--settings=" is refused like the bare word, the single dash and
// the misspelling.
TEST(SettingsFile, OptionIsTheExactWordWithAName) {
  for (const char* word : {"--settings=", "--settings", "-settings=a", "--setting=a"}) {
    SCOPED_TRACE(word);
    long_option found{};
    EXPECT_FALSE(find_long_option(word, found));
  }
  long_option found{};
  // Everything behind the '=' is the name, blanks included. As the last check shows, the name
  // keeps its case while the option word may have any.
  EXPECT_TRUE(find_long_option("--Settings=a b", found));
  EXPECT_EQ(found, long_option::settings);
  EXPECT_EQ(settings_option_file("--SETTINGS=Dir/F"), "Dir/F");
  // After "--" it is a file name.
  EXPECT_TRUE(read_long_options(std::vector<std::string>{"kelvor", "--", "--settings=a"})
                  .settings_files.empty());
}

}  // namespace
}  // namespace kelvor
