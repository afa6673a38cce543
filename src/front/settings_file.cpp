/*
 * Turns the text of a settings file into words and splices them into an argument list right after
 * the program name. The stream is first cut into words with their line numbers, then each option
 * is tried through the command line's own parser in a throwaway state, so both places accept the
 * same letter options. Errors are gathered rather than stopping at the first, and an empty
 * optional comes back once they have been reported. The caller still has to parse the spliced
 * list, since no settings are kept from the trial.
 */
#include "front/settings_file.h"

#include <cstdint>
#include <string_view>

#include "front/command_line.h"
#include "front/front_state.h"
#include "front/hook_command.h"

namespace kelvor {

namespace {

class discarding_sink final : public text_sink {
 public:
  void write(std::string_view) override {}
};

// CR counts as a blank because the file is read in binary mode, where CR LF arrives as two bytes.
bool is_blank(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct word_at {
  std::string text;
  std::uint64_t line = 0;
};

// What is wrong with `words` (one option, or a bare -r and its command) as
// options of the command line: nothing (an empty text), or the message.
std::string refusal(std::span<const std::string> words) {
  const std::string_view first = words.front();
  // Shaped as a letter option: '-', then anything but a second '-'.
  if (first.size() < 2 || first[0] != '-' || first[1] == '-') {
    return "Not a letter option: " + words.front();
  }
  // The parser expects the program name first, so an empty string fills that place.
  std::vector<std::string> arguments{std::string()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  discarding_sink quiet;
  front_state state;
  // The sink swallows what the parser would print, as the caller reports with file and line
  // instead. A file count other than 0 means that a word was taken as a file name.
  const parse_result parsed = parse_command_line(arguments, quiet, state);
  if (state.stop_requested || parsed.file_count != 0) return "Unknown option: " + words.front();
  // A command that names no known hook leaves hook_command at none without a stop request, so it
  // needs its own test.
  if (parsed.command_text && parsed.settings.hook_command == zul_command::none) {
    return "Unknown ZUL command " + hook_command_key(*parsed.command_text);
  }
  return {};
}

bool is_bare_hook_option(std::string_view word) noexcept { return word == "-r" || word == "-R"; }

void tell_bad_word(text_sink& err, const std::string& name, std::uint64_t line,
                   const std::string& why) {
  err.write(name + ":" + std::to_string(line) + ": " + why + "\n");
}

}  // namespace

std::optional<std::vector<std::string>> read_settings_file(const std::string& name,
                                                           file_system& fs, text_sink& err) {
  open_result opened = fs.open_stream(name, stream_mode::read_binary, {});
  if (!opened.stream) {
    err.write("Cannot read settings file " + name + ": " + fs.error_text(opened.error) + "\n");
    return std::nullopt;
  }
  return read_settings_words(*opened.stream, name, fs, err);
}

std::optional<std::vector<std::string>> read_settings_words(char_stream& in,
                                                            const std::string& name,
                                                            file_system& fs, text_sink& err) {
  std::vector<word_at> found;
  std::uint64_t line = 1;
  std::string word;
  bool in_comment = false;
  for (int c = in.get(); c != -1; c = in.get()) {
    // A '#' ends a word even with no blank before it. Inside a comment word is already empty, so
    // nothing is stored there.
    const bool ends_word = in_comment || is_blank(c) || c == '#';
    if (ends_word && !word.empty()) {
      // Stored before the line count moves on, so a word ended by a line feed keeps its own line.
      found.push_back({std::move(word), line});
      word.clear();
    }
    if (c == '\n') {
      ++line;
      in_comment = false;
    } else if (c == '#') {
      in_comment = true;
    } else if (!ends_word) {
      word += static_cast<char>(c);
    }
  }
  // The last word may end with the data, without a blank or line feed after it.
  if (!word.empty()) found.push_back({std::move(word), line});
  // get() gives -1 both at the end and on a failure; the error indicator tells them apart.
  if (in.error()) {
    err.write("Cannot read settings file " + name + ": " + fs.error_text(in.error_number()) +
              "\n");
    return std::nullopt;
  }

  std::vector<std::string> words;
  bool bad = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const word_at& first = found[i];
    std::vector<std::string> option{first.text};
    // A bare -r takes the next word as its command, as on the command line;
    // at the file's end it would take the command line's first argument.
    if (is_bare_hook_option(first.text) && i + 1 < found.size() &&
        !found[i + 1].text.starts_with('-')) {
      option.push_back(found[++i].text);
    }
    // The line reported is that of the option's first word, even if its command stands on a later
    // line.
    if (const std::string why = refusal(option); !why.empty()) {
      tell_bad_word(err, name, first.line, why);
      bad = true;
      continue;
    }
    words.insert(words.end(), option.begin(), option.end());
  }
  if (bad) return std::nullopt;
  return words;
}

std::optional<std::vector<std::string>> with_settings_files(
    std::span<const std::string> arguments, const long_option_set& modes, file_system& fs,
    text_sink& err) {
  std::vector<std::string> spliced;
  if (!arguments.empty()) spliced.push_back(arguments.front());
  bool failed = false;
  for (const std::string& name : modes.settings_files) {
    const auto words = read_settings_file(name, fs, err);
    if (!words) {
      // The loop goes on so that the remaining files are read and their errors reported too.
      failed = true;
      continue;
    }
    spliced.insert(spliced.end(), words->begin(), words->end());
  }
  if (failed) return std::nullopt;
  if (arguments.size() > 1) spliced.insert(spliced.end(), arguments.begin() + 1, arguments.end());
  return spliced;
}

// With arguments {"kelvor", "-l80", "a"} and words {"-l72"} the result is {"kelvor", "-l72",
// "-l80", "a"}. An empty argument list gives just the words.
std::vector<std::string> with_settings_words(std::span<const std::string> arguments,
                                             std::span<const std::string> words) {
  std::vector<std::string> spliced;
  if (!arguments.empty()) spliced.push_back(arguments.front());
  spliced.insert(spliced.end(), words.begin(), words.end());
  if (arguments.size() > 1) spliced.insert(spliced.end(), arguments.begin() + 1, arguments.end());
  return spliced;
}

}  // namespace kelvor
