#include "front/entry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "front/build_info.h"
#include "front/front_end.h"
#include "front/long_options.h"
#include "front/long_run.h"
#include "front/settings_file.h"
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

}  // namespace

int run_tool(std::span<const std::string> arguments, console& con, file_system& fs) {
  const long_option_set modes = read_long_options(arguments);
  if (!modes.settings_files.empty()) {
    // Read before anything else, so that every mode takes the file's words
    // as though they stood first on the command line.
    const auto spliced = with_settings_files(arguments, modes, fs, con.err);
    if (!spliced) return bad_settings_exit_status;
    return run_with_long_options(*spliced, modes, con, fs);
  }
  if (modes.any()) return run_with_long_options(arguments, modes, con, fs);
  // No long option: the letter-option run.
  const std::optional<run_settings> settings = settle_run_settings(arguments, con);
  if (!settings) return 0;
  return run_file_loop(arguments, *settings, con, fs);
}

}  // namespace kelvor
