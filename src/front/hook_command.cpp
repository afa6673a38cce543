/*
 * Makes a comparison key from a command text and looks it up in a fixed table. The lookup folds no
 * case itself, so it matches only a key that is already upper-cased.
 */
#include "front/hook_command.h"

#include <array>
#include <utility>

namespace kelvor {

namespace {

// The longest command text the hook compares; longer text is cut first.
constexpr std::size_t key_length_limit = 33;

}  // namespace

std::string hook_command_key(std::string_view command_text) {
  // substr clamps the count, so a text shorter than the limit, even an empty one, is copied whole.
  std::string key(command_text.substr(0, key_length_limit));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

zul_command find_hook_command(std::string_view key) noexcept {
  static constexpr std::array<std::pair<std::string_view, zul_command>, 4> known{{
      {"CREATE", zul_command::create},
      {"REPLACE", zul_command::replace},
      {"RESERVE", zul_command::reserve},
      {"FETCH", zul_command::fetch},
  }};
  for (const auto& [word, command] : known) {
    if (key == word) return command;
  }
  return zul_command::none;
}

}  // namespace kelvor
