#include "front/entry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "front/build_info.h"
#include "front/front_end.h"
#include "front/long_options.h"
#include "front/long_run.h"
#include "front/settings_file.h"
#include "front/settings_search.h"
#include "platform/working_directory.h"
#include "batch/file_loop.h"

namespace kelvor {

namespace {

// The SCCS identification, for `what` and similar tools that search the
// executable for "@(#)": the marker, the module's name, a tab and the
// version. Nothing reads it; `used` keeps it through optimisation, and this
// unit is always linked because main calls run_tool.
constexpr std::string_view sccs_prefix = "@(#)@ entry.cpp\t";

constexpr auto make_sccs_identification() {
  std::array<char, sccs_prefix.size() + version_text.size() + 1> text{};  // ends in '\0'
  std::ranges::copy(sccs_prefix, text.begin());
  std::ranges::copy(version_text, text.begin() + sccs_prefix.size());
  return text;
}

[[gnu::used]] constexpr auto sccs_identification = make_sccs_identification();

// The run of `arguments`, whose first words after the program name came
// from the settings files `settings_read`, if any.
int run_arguments(std::span<const std::string> arguments, const long_option_set& modes,
                  console& con, file_system& fs, std::span<const std::string> settings_read) {
  if (modes.any()) return run_with_long_options(arguments, modes, con, fs, settings_read);
  // No long option: the letter-option run.
  const std::optional<run_settings> settings = settle_run_settings(arguments, con, settings_read);
  if (!settings) return 0;
  return run_file_loop(arguments, *settings, con, fs);
}

}  // namespace

int run_tool(std::span<const std::string> arguments, console& con, file_system& fs) {
  const long_option_set modes = read_long_options(arguments);
  if (!modes.settings_files.empty()) {
    // Read before anything else, so that every mode takes the file's words
    // as though they stood first on the command line.
    const auto spliced = with_settings_files(arguments, modes, fs, con.err);
    if (!spliced) return bad_settings_exit_status;
    return run_with_long_options(*spliced, modes, con, fs, modes.settings_files);
  }
  // The help and the version read no settings.
  if (!modes.no_settings && !modes.help && !modes.version) {
    std::string start;
    // Where the working directory cannot be told, there is nowhere to look.
    if (working_directory(start) == 0) {
      const std::optional<found_settings> found = find_settings(start, fs, con.err);
      if (!found) return bad_settings_exit_status;
      if (!found->name.empty()) {
        const std::vector<std::string> spliced = with_settings_words(arguments, found->words);
        return run_arguments(spliced, modes, con, fs, {&found->name, 1});
      }
    }
  }
  return run_arguments(arguments, modes, con, fs, {});
}

}  // namespace kelvor
