// The argument list built from a raw command line, as a Windows start-up
// must do it: the program name, the splitting at spaces and tabs with the
// quote and backslash rules, and the expansion of unquoted '*' / '?'
// patterns into the sorted names of the matching directory entries.
//
// Everything here is a pure function of its inputs: the directory search and
// the code page's lead-byte test are passed in, so every rule is tested the
// same way on every platform. Nothing throws; running out of memory is a
// result of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/directory_search.h"
#include "platform/host_arguments_order.h"

namespace kelvor {

// Each function takes the lead-byte test of the code page the command line
// is written in (platform/code_page.h): the byte after a lead byte is copied
// with it as one unit and never taken for a space, quote, backslash,
// separator or wildcard.

// One argument after splitting, with what pattern expansion needs to know.
struct split_argument {
  std::string text;
  // The argument's first character on the command line was a double quote:
  // it names exactly what it says and is never expanded.
  bool began_with_quote = false;
  friend bool operator==(const split_argument&, const split_argument&) = default;
};

struct split_command_line {
  std::string program_name;
  std::vector<split_argument> arguments;
};

// Splits a raw command line. When it is empty, `executable_path` (the full
// path of the running program) is the program name and there are no
// arguments. Throws std::bad_alloc only; build_argument_list catches it.
split_command_line split_command_line_text(std::string_view command_line,
                                           std::string_view executable_path,
                                           lead_byte_test is_lead_byte);

// Where the directory part of a pattern ends: the prefix that every match is
// given back with. Empty optional when the pattern is not to be expanded at
// all (a ':' that is not the drive colon ends the search for a prefix).
std::optional<std::size_t> pattern_prefix_length(std::string_view pattern,
                                                 lead_byte_test is_lead_byte);

// True when `argument` holds '*' or '?' outside double-byte characters.
bool holds_wildcard(std::string_view argument, lead_byte_test is_lead_byte);

// Byte-by-byte order of unsigned values with 'A'-'Z' taken as 'a'-'z';
// names equal in that order fall back to their plain bytes, so the result
// never depends on the order the directory gave them in.
bool expanded_name_less(std::string_view a, std::string_view b);

// The order of UTF-8 names by the weights `order` gives their characters
// (platform/host_arguments_order.h). A byte that starts no UTF-8 character
// comes after every character, ordered by its value.
bool expanded_name_less(std::string_view a, std::string_view b, sort_weigher order);

// Appends the arguments that `argument` stands for to `out`: the sorted
// matches with their directory prefix, or the argument itself unchanged.
// The matches are sorted by `order`, or by the byte order above when it is
// null.
void expand_argument(const split_argument& argument, directory_search& search,
                     lead_byte_test is_lead_byte, std::vector<std::string>& out,
                     sort_weigher order = nullptr);

// The whole argument list: program name first, then every argument in order,
// patterns expanded. Empty optional when memory ran out on the way.
std::optional<std::vector<std::string>> build_argument_list(std::string_view command_line,
                                                            std::string_view executable_path,
                                                            directory_search& search,
                                                            lead_byte_test is_lead_byte,
                                                            sort_weigher order = nullptr);

// What the start-up says, and the exit status it ends with, when the list
// could not be built for lack of memory.
inline constexpr std::string_view argument_space_message = "Not enough space for arguments\n";
inline constexpr int argument_space_exit_status = 255;

}  // namespace kelvor
