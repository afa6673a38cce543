#include "front/argument_list.h"

#include <algorithm>
#include <new>

namespace kelvor {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_wildcard(char c) { return c == '*' || c == '?'; }

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The length of the character that starts at `pos`: two bytes for a lead
// byte with its trail byte, one otherwise (also for a lead byte that ends
// the text, which has no trail byte to take).
std::size_t unit_length(std::string_view text, std::size_t pos, lead_byte_test is_lead_byte) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  return is_lead_byte(byte) && pos + 1 < text.size() ? 2 : 1;
}

// Copies the character at `pos` to `out` and gives the position after it.
std::size_t copy_unit(std::string_view text, std::size_t pos, lead_byte_test is_lead_byte,
                      std::string& out) {
  const std::size_t length = unit_length(text, pos, is_lead_byte);
  out.append(text.substr(pos, length));
  return pos + length;
}

// The program name is taken without any quote or backslash processing: a
// leading quote runs to the next quote, anything else to the first blank.
std::size_t take_program_name(std::string_view line, lead_byte_test is_lead_byte,
                              std::string& name) {
  std::size_t pos = 0;
  if (!line.empty() && line[0] == '"') {
    pos = 1;
    while (pos < line.size() && line[pos] != '"') pos = copy_unit(line, pos, is_lead_byte, name);
    if (pos < line.size()) ++pos;  // the closing quote
    return pos;
  }
  while (pos < line.size() && !is_blank(line[pos])) pos = copy_unit(line, pos, is_lead_byte, name);
  return pos;
}

// One argument from `pos` (which is not blank) to its end.
std::size_t take_argument(std::string_view line, std::size_t pos, lead_byte_test is_lead_byte,
                          split_argument& argument) {
  argument.began_with_quote = line[pos] == '"';
  bool quoted = false;
  for (;;) {
    std::size_t backslashes = 0;
    while (pos < line.size() && line[pos] == '\\') {
      ++pos;
      ++backslashes;
    }
    bool copy = true;
    if (pos < line.size() && line[pos] == '"') {
      if (backslashes % 2 == 0) {
        if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
          // Two quotes inside quotes: the second is a literal quote, and
          // quoted mode ends with the first.
          ++pos;
          quoted = false;
        } else {
          copy = false;
          quoted = !quoted;
        }
      }
      backslashes /= 2;
    }
    argument.text.append(backslashes, '\\');
    if (pos == line.size() || (!quoted && is_blank(line[pos]))) return pos;
    pos = copy ? copy_unit(line, pos, is_lead_byte, argument.text) : pos + 1;
  }
}

unsigned char folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

split_command_line split_command_line_text(std::string_view command_line,
                                           std::string_view executable_path,
                                           lead_byte_test is_lead_byte) {
  split_command_line result;
  if (command_line.empty()) {
    // No command line at all (a parent that passed none): the program is
    // named by its own path, taken whole. Splitting the path would turn
    // the part after a space into a file argument nobody gave.
    result.program_name.assign(executable_path);
    return result;
  }
  std::size_t pos = take_program_name(command_line, is_lead_byte, result.program_name);
  for (;;) {
    while (pos < command_line.size() && is_blank(command_line[pos])) ++pos;
    if (pos == command_line.size()) break;
    split_argument argument;
    pos = take_argument(command_line, pos, is_lead_byte, argument);
    result.arguments.push_back(std::move(argument));
  }
  return result;
}

bool holds_wildcard(std::string_view argument, lead_byte_test is_lead_byte) {
  for (std::size_t pos = 0; pos < argument.size(); pos += unit_length(argument, pos, is_lead_byte)) {
    if (is_wildcard(argument[pos])) return true;
  }
  return false;
}

std::optional<std::size_t> pattern_prefix_length(std::string_view pattern,
                                                 lead_byte_test is_lead_byte) {
  // The nearest separator before the first wildcard; scanning forwards
  // keeps the trail byte of a double-byte character out of the search.
  std::optional<std::size_t> separator;
  for (std::size_t pos = 0; pos < pattern.size(); pos += unit_length(pattern, pos, is_lead_byte)) {
    if (unit_length(pattern, pos, is_lead_byte) == 2) continue;
    if (is_wildcard(pattern[pos])) break;
    if (is_separator(pattern[pos])) separator = pos;
  }
  if (!separator) return 0;
  if (pattern[*separator] == ':' && *separator != 1) return std::nullopt;
  return *separator + 1;
}

bool expanded_name_less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = folded(a[i]);
    const unsigned char y = folded(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for case: plain unsigned bytes decide.
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

void expand_argument(const split_argument& argument, directory_search& search,
                     lead_byte_test is_lead_byte, std::vector<std::string>& out) {
  const std::string& text = argument.text;
  if (argument.began_with_quote || !holds_wildcard(text, is_lead_byte)) {
    out.push_back(text);
    return;
  }
  const std::optional<std::size_t> prefix_length = pattern_prefix_length(text, is_lead_byte);
  if (!prefix_length) {
    out.push_back(text);
    return;
  }
  std::vector<std::string> names;
  search.find_matches(text, names);

  const std::string_view prefix = std::string_view(text).substr(0, *prefix_length);
  const std::size_t first = out.size();
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    std::string expanded;
    expanded.reserve(prefix.size() + name.size());
    expanded.append(prefix).append(name);
    out.push_back(std::move(expanded));
  }
  if (out.size() == first) {
    out.push_back(text);  // no match: the pattern itself goes on, as a name
    return;
  }
  const auto start = out.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(start, out.end(),
            [](const std::string& a, const std::string& b) { return expanded_name_less(a, b); });
}

std::optional<std::vector<std::string>> build_argument_list(std::string_view command_line,
                                                            std::string_view executable_path,
                                                            directory_search& search,
                                                            lead_byte_test is_lead_byte) {
  try {
    split_command_line split = split_command_line_text(command_line, executable_path, is_lead_byte);
    std::vector<std::string> list;
    list.reserve(split.arguments.size() + 1);
    list.push_back(std::move(split.program_name));
    for (const split_argument& argument : split.arguments) {
      expand_argument(argument, search, is_lead_byte, list);
    }
    return list;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace kelvor
