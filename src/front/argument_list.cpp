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

// The weights of the characters of a UTF-8 name, in order.
std::vector<sort_weight> weights_of(std::string_view name, sort_weigher order) {
  std::vector<sort_weight> weights;
  weights.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const auto lead = static_cast<unsigned char>(name[pos]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                     : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                    : 0;
    auto character = static_cast<char32_t>(length == 1 ? lead : lead & (0x7F >> length));
    for (std::size_t i = 1; i < length; ++i) {
      const auto byte = pos + i < name.size() ? static_cast<unsigned char>(name[pos + i]) : 0;
      if ((byte & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      character = (character << 6) | static_cast<char32_t>(byte & 0x3F);
    }
    if (length == 0) {
      // Past every character's weight, which is below 2^40.
      const std::uint64_t weight = (std::uint64_t{1} << 40) | lead;
      weights.push_back({weight, weight});
      ++pos;
      continue;
    }
    weights.push_back(order(character));
    pos += length;
  }
  return weights;
}

bool weights_less(const std::vector<sort_weight>& a, const std::vector<sort_weight>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i].folded != b[i].folded) return a[i].folded < b[i].folded;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i].plain != b[i].plain) return a[i].plain < b[i].plain;
  }
  return false;
}

// Sorts out[first, end) by `order`, each name's weights worked out once.
void sort_by_weights(std::vector<std::string>& out, std::size_t first, sort_weigher order) {
  struct keyed {
    std::vector<sort_weight> key;
    std::string name;
  };
  std::vector<keyed> names;
  names.reserve(out.size() - first);
  for (std::size_t i = first; i < out.size(); ++i) {
    names.push_back({weights_of(out[i], order), std::move(out[i])});
  }
  std::sort(names.begin(), names.end(),
            [](const keyed& a, const keyed& b) { return weights_less(a.key, b.key); });
  for (std::size_t i = 0; i < names.size(); ++i) out[first + i] = std::move(names[i].name);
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

bool expanded_name_less(std::string_view a, std::string_view b, sort_weigher order) {
  return weights_less(weights_of(a, order), weights_of(b, order));
}

void expand_argument(const split_argument& argument, directory_search& search,
                     lead_byte_test is_lead_byte, std::vector<std::string>& out,
                     sort_weigher order) {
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
  if (order != nullptr) {
    sort_by_weights(out, first, order);
    return;
  }
  const auto start = out.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(start, out.end(),
            [](const std::string& a, const std::string& b) { return expanded_name_less(a, b); });
}

std::optional<std::vector<std::string>> build_argument_list(std::string_view command_line,
                                                            std::string_view executable_path,
                                                            directory_search& search,
                                                            lead_byte_test is_lead_byte,
                                                            sort_weigher order) {
  try {
    split_command_line split = split_command_line_text(command_line, executable_path, is_lead_byte);
    std::vector<std::string> list;
    list.reserve(split.arguments.size() + 1);
    list.push_back(std::move(split.program_name));
    for (const split_argument& argument : split.arguments) {
      expand_argument(argument, search, is_lead_byte, list, order);
    }
    return list;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace kelvor
