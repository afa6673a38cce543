/*
 * Writes the help text piece by piece and then marks the run to stop. A bad option first gets a
 * line naming it and then takes the same path, so it relies on the help routine to set the flag.
 */
#include "front/usage.h"

#include <string>

#include "settings/run_settings.h"

namespace kelvor {

void usage(text_sink& err, front_state& state) {
  // The length shown is the default, whatever the current settings hold.
  const std::string default_length = std::to_string(default_max_length);

  err.write("Usage: kelvor [-l[length]] [-c] [-s] [-[b|t]] [-u[0|1]][-[v|q]] [-r [cmd]] <files>\n");
  err.write("  -l[length] : break at maximum VYK data length, default " + default_length + "\n");
  err.write("  -c         : break at at carriage returns and new fields\n");
  err.write("  -s         : break up SCCS keywords\n");
  err.write("  -u0        : convert SCCS keywords from Ostrane format to SCCS (&.& to %.%)\n");
  err.write("  -u1        : convert SCCS keywords from SCCS to Ostrane format (%.% to &.&)\n");
  err.write("  -r [cmd]   : use as ZUL replace hook (overrules other options)\n");
  err.write("  -b/-t      : binary/text mode output switch\n");
  err.write("  -p         : preserve timestamp and filemode\n");
  err.write("  -k         : keep original files\n");
  err.write("  -h         : this help\n");
  err.write("  -v/-q/-x   : verbose/quiet/extra info, default -v\n");
  err.write("Enter \"kelvor -l <files>\" to convert files to regular VYK format\n\n");
  // Nothing here tests or clears the flag, so two bad options print two messages and the whole
  // help twice, and the flag simply stays true.
  state.stop_requested = true;
}

void bad_option(std::string_view argument, text_sink& err, front_state& state) {
  // The line is joined before writing so that the sink gets it in one call; append takes the
  // view's length, so the argument needs no terminating null.
  std::string message = "Unknown option: ";
  message.append(argument);
  message += '\n';
  err.write(message);
  usage(err, state);
}

}  // namespace kelvor
