/*
 * Takes the argument list from the host, either already split or as a raw line that is split here
 * with a directory search; a failed host read and a missing search both give an empty optional.
 */
#include "front/process_arguments.h"

#include "front/argument_list.h"
#include "platform/code_page.h"
#include "platform/host_arguments.h"

namespace kelvor {

std::optional<std::vector<std::string>> process_arguments(int argc, char** argv) {
  std::optional<host_arguments> host = read_host_arguments(argc, argv);
  if (!host) return std::nullopt;
  if (!host->raw) return std::move(host->split);
  directory_search* search = native_directory_search();
  if (search == nullptr) return std::nullopt;
  return build_argument_list(host->command_line, host->executable_path, *search, is_dbcs_lead_byte,
                             host->order);
}

}  // namespace kelvor
