// What the host hands the process as its command line.
//
// POSIX: argv exactly as the shell passed it, already split and expanded; a
// file name may hold '*' or '?', so nothing is expanded again.
// Windows: the raw command line and the executable's full path, in UTF-8
// (Windows holds them in UTF-16), and the order of expanded names; the
// tool's start-up splits and expands them itself (front/process_arguments.h),
// so it behaves the same whichever C runtime it is linked with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/directory_search.h"
#include "platform/host_arguments_order.h"

namespace kelvor {

struct host_arguments {
  // True when the host gave the raw line (command_line, executable_path)
  // rather than the split list (split).
  bool raw = false;
  std::vector<std::string> split;
  std::string command_line;
  std::string executable_path;
  // The order of the names a pattern stands for; null for the byte order
  // of the names with 'A'-'Z' taken as 'a'-'z'.
  sort_weigher order = nullptr;
};

// Empty optional when memory for the arguments ran out.
std::optional<host_arguments> read_host_arguments(int argc, char** argv);

// The file system's pattern search where the start-up expands patterns
// itself (Windows); null where the host has done it (POSIX).
directory_search* native_directory_search();

}  // namespace kelvor
