// The usage text and the report of a bad option, both on the error stream.
//
// Both return to their caller: parsing goes on after a bad option, and the
// run is ended later by the front end, which sees `stop_requested`.
#pragma once

#include <string_view>

#include "front/front_state.h"
#include "platform/console.h"

namespace kelvor {

// Writes the usage text to `err` and sets `state.stop_requested`.
void usage(text_sink& err, front_state& state);

// Writes "Unknown option: <argument>" to `err`, then the usage text.
void bad_option(std::string_view argument, text_sink& err, front_state& state);

}  // namespace kelvor
