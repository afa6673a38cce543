// The texts the front end must say, written out here on their own so that a
// slip in the tool's copy shows as a difference.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::testing {

inline const std::string usage_text =
    "Usage: kelvor [-l[length]] [-c] [-s] [-[b|t]] [-u[0|1]][-[v|q]] [-r [cmd]] <files>\n"
    "  -l[length] : break at maximum VYK data length, default 60\n"
    "  -c         : break at at carriage returns and new fields\n"
    "  -s         : break up SCCS keywords\n"
    "  -u0        : convert SCCS keywords from Ostrane format to SCCS (&.& to %.%)\n"
    "  -u1        : convert SCCS keywords from SCCS to Ostrane format (%.% to &.&)\n"
    "  -r [cmd]   : use as ZUL replace hook (overrules other options)\n"
    "  -b/-t      : binary/text mode output switch\n"
    "  -p         : preserve timestamp and filemode\n"
    "  -k         : keep original files\n"
    "  -h         : this help\n"
    "  -v/-q/-x   : verbose/quiet/extra info, default -v\n"
    "Enter \"kelvor -l <files>\" to convert files to regular VYK format\n"
    "\n";

inline const std::string no_arguments = "No arguments\n";

// The message of a bad option and the usage text that follows it.
inline std::string rejected(std::string_view argument) {
  return "Unknown option: " + std::string(argument) + "\n" + usage_text;
}

inline std::string unknown_command(std::string_view shown) {
  return "Unknown ZUL command " + std::string(shown) + "\n";
}

// The seven lines of the settings report after its title line.
inline std::string report_body(std::string_view length, std::string_view fields,
                               std::string_view mode, std::string_view stamps,
                               std::string_view keep) {
  std::string body = "--- output modes:\n";
  body += "Break at maximum data length: " + std::string(length) + "\n";
  body += "Break at fields and newlines: " + std::string(fields) + "\n";
  body += "Write binary/text file:       " + std::string(mode) + "\n";
  body += "Preserve timestamps:          " + std::string(stamps) + "\n";
  body += "Keep original files:          " + std::string(keep) + "\n";
  body += "---\n";
  return body;
}

}  // namespace kelvor::testing
