/*
 * Pins down how a file name is cut into drive, directory, base and extension, and how the backup's
 * name is made by putting another extension in place of the old one. The table drives backup_name
 * alone, while the split tests look at the four parts and then, for hard names, at the backup name
 * too. Names with double-byte characters pass a lead-byte function, which decides where a
 * separator or dot may be seen.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "run/backup_name.h"

namespace kelvor {
namespace {

struct naming_case {
  const char* name;
  const char* backup;
};

void PrintTo(const naming_case& c, std::ostream* os) { *os << c.name << " -> " << c.backup; }

// The test name spells the file name out, lists\orders.txt as
// lists_backslash_orders_dot_txt.
std::string spelled(const ::testing::TestParamInfo<naming_case>& param_info) {
  // GoogleTest takes just letters, digits and underscores in a parameter's test name, and each
  // name must be unique and not empty.
  std::string out;
  bool in_word = false;
  for (const char* p = param_info.param.name; *p != '\0'; ++p) {
    const char c = *p;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // An underscore goes before every character except the first and those that continue a word,
    // so "a.b" becomes a_dot_b and "&&1" becomes amp_amp_1.
    if (!(word && in_word) && !out.empty()) out += '_';
    if (word) {
      out += c;
    } else {
      out += c == '.' ? "dot" : c == '&' ? "amp" : c == '/' ? "slash" : c == '\\' ? "backslash" : c == ':' ? "colon" : "char";
    }
    in_word = word;
  }
  return out.empty() ? "empty" : out;
}

class BackupName : public ::testing::TestWithParam<naming_case> {};

TEST_P(BackupName, ReplacesTheExtensionInTheSameDirectory) {
  EXPECT_EQ(backup_name(GetParam().name), GetParam().backup);
}

// Only a dot after the last separator starts an extension, so "lists.d/orders" gains one and
// "archive.tar.gz" loses just ".gz". A file already named "orders.&&&" gets "orders.&&1", since
// its backup would otherwise have its own name.
INSTANTIATE_TEST_SUITE_P(
    Names, BackupName,
    ::testing::Values(naming_case{"orders.txt", "orders.&&&"},
                      naming_case{"orders", "orders.&&&"},
                      naming_case{"orders.", "orders.&&&"},
                      naming_case{"archive.tar.gz", "archive.tar.&&&"},
                      naming_case{"lists.d/orders", "lists.d/orders.&&&"},
                      naming_case{".profile", ".&&&"},
                      naming_case{"orders.&&&", "orders.&&1"},
                      naming_case{"orders.&&1", "orders.&&&"},
                      naming_case{"orders.&&&x", "orders.&&&"},
                      naming_case{"orders.&&", "orders.&&&"},
                      naming_case{"c:orders.txt", "c:orders.&&&"},
                      naming_case{"c:", "c:.&&&"},
                      naming_case{"lists\\orders.txt", "lists\\orders.&&&"},
                      naming_case{"a.b/c\\d.e/orders", "a.b/c\\d.e/orders.&&&"},
                      naming_case{"/abs/dir/", "/abs/dir/.&&&"},
                      naming_case{"", ".&&&"}),
    spelled);

// Each part keeps its punctuation: the colon, the last separator and the dot. Joined in order, the
// four give the whole name again.
TEST(SplitName, GivesDriveDirectoryBaseAndExtension) {
  const name_parts parts = split_name("c:lists/sub.d\\orders.final.vyk");
  EXPECT_EQ(parts.drive, "c:");
  EXPECT_EQ(parts.directory, "lists/sub.d\\");
  EXPECT_EQ(parts.base, "orders.final");
  EXPECT_EQ(parts.extension, ".vyk");
}

// The extension is 301 characters long with its dot.
TEST(SplitName, CutsNothingFromLongParts) {
  const std::string directory = std::string(300, 'd') + "/";
  const std::string base(400, 'b');
  const std::string extension = "." + std::string(300, 'e');
  const name_parts parts = split_name(directory + base + extension);
  EXPECT_EQ(parts.directory, directory);
  EXPECT_EQ(parts.base, base);
  EXPECT_EQ(parts.extension, extension);
  EXPECT_EQ(backup_name(directory + base + extension), directory + base + ".&&&");
}

// A stand-in double-byte code page in which 0x81..0x9F start a character,
// as in Shift-JIS, whose second bytes include '\\' (0x5C) and '.'-free ranges.
bool fake_lead_byte(unsigned char byte) { return byte >= 0x81 && byte <= 0x9F; }

TEST(SplitName, NeverTakesTheSecondByteOfADoubleByteCharacterForASeparator) {
  // "dir/\x95\\x.vyk": 0x95 0x5C is one character, not a directory separator.
  const std::string name = "dir/\x95\\x.vyk";
  const name_parts parts = split_name(name, fake_lead_byte);
  EXPECT_EQ(parts.directory, "dir/");
  EXPECT_EQ(parts.base, "\x95\\x");
  EXPECT_EQ(parts.extension, ".vyk");
  EXPECT_EQ(backup_name(name, fake_lead_byte), "dir/\x95\\x.&&&");
  // Without the code page the same byte is a separator.
  EXPECT_EQ(split_name(name, no_lead_bytes).directory, "dir/\x95\\");
}

TEST(SplitName, NeverTakesTheSecondByteOfADoubleByteCharacterForADot) {
  const std::string name = "a\x81.b";  // 0x81 '.' is one character: no extension
  const name_parts parts = split_name(name, fake_lead_byte);
  EXPECT_EQ(parts.base, name);
  EXPECT_EQ(parts.extension, "");
  // With no dot found, the new extension is added to the whole name.
  EXPECT_EQ(backup_name(name, fake_lead_byte), name + ".&&&");
}

}  // namespace
}  // namespace kelvor
