#include "front/entry.h"

#include <string_view>

#include "front/build_info.h"
#include "front/front_end.h"
#include "front/long_options.h"
#include "front/long_run.h"
#include "update/file_loop.h"

namespace kelvor {

namespace {

// The SCCS identification, for `what` and similar tools that search the
// executable for "@(#)". Nothing reads it; `used` keeps it through
// optimisation, and this unit is always linked because main calls run_tool.
[[gnu::used]] constexpr char sccs_identification[] = "@(#)@ entry.cpp\t1.31";

static_assert(std::string_view(sccs_identification).ends_with(version_text),
              "the SCCS identification must carry the version text");

}  // namespace

int run_tool(std::span<const std::string> arguments, console& con, file_system& fs) {
  const long_option_set modes = read_long_options(arguments);
  if (modes.any()) return run_with_long_options(arguments, modes, con, fs);
  // No long option: the run as it always was.
  const std::optional<run_settings> settings = settle_run_settings(arguments, con);
  if (!settings) return 0;
  return run_file_loop(arguments, *settings, con, fs);
}

}  // namespace kelvor
