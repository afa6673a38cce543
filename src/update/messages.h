// Messages of the update are written whole, one call per message, from
// pieces joined as they are: a name is never taken for a format.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kelvor {

inline void say(text_sink& sink, std::initializer_list<std::string_view> pieces) {
  std::string message;
  for (const std::string_view piece : pieces) message.append(piece);
  sink.write(message);
}

}  // namespace kelvor
