// Resolves the command text given with -r to a hook command.
//
// The text is compared, upper-cased and cut to its first 33 characters, for
// equality with "CREATE", "REPLACE", "RESERVE" and "FETCH"; anything else
// names no command. The cut copy is also what the unknown-command message
// shows.
#pragma once

#include <string>
#include <string_view>

#include "settings/run_settings.h"

namespace kelvor {

// The command text with 'a' to 'z' upper-cased (other bytes kept), cut to 33.
std::string hook_command_key(std::string_view command_text);

// The command `key` names, or `zul_command::none` when it names none.
zul_command find_hook_command(std::string_view key) noexcept;

}  // namespace kelvor
