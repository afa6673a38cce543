// The settings of one conversion, as the command line leaves them.
//
// The front end builds one record for the whole run; the file loop copies it
// before every file into the working record that the reformatter reads, so a
// change made for one file (the long-file fallback of the hook) never reaches
// the next. The reformatter gets the first five fields, as its own
// reformat_settings.
#pragma once

#include <atomic>
#include <cstdint>

#include "settings/keyword_conversion.h"

namespace kelvor {

// Ordered: the settings report is printed above `verbose`.
enum class verbosity_level : int { quiet = 0, verbose = 1, extra = 2 };

enum class zul_command { none, create, replace, reserve, fetch };

struct run_settings {
  bool break_at_length = false;
  std::int32_t max_length = 60;
  bool break_at_fields = false;
  bool break_keywords = false;
  keyword_conversion keyword_mode = keyword_conversion::off;
  bool binary_output = false;
  bool preserve_stamps = false;
  bool keep_originals = false;
  verbosity_level verbosity = verbosity_level::verbose;
  zul_command hook_command = zul_command::none;
  // The run's jobs (--jobs=N), from which its thread budget is made
  // (run/thread_budget.h); 0: one per processor, at most 8. Not a setting
  // of the conversion: the bytes are the same.
  unsigned jobs = 0;
  // A run with long options: the refusal of a file that a killed run left
  // half written next to its backup names --recover.
  bool names_recovery = false;
  // A run with long options: "updating file" is said only of a file that
  // is rewritten, never of one found unchanged.
  bool announces_changes_only = false;
  // When given, the bytes of each file's data as its conversion reads them
  // are added here, for a thread that shows progress.
  std::atomic<std::uint64_t>* bytes_read = nullptr;

  friend bool operator==(const run_settings&, const run_settings&) = default;
};

// The line length the usage text names, whatever the settings hold.
inline constexpr std::int32_t default_max_length = 60;

}  // namespace kelvor
