// Messages of the update are written whole, one call per message, from
// pieces joined as they are: a name is never taken for a format.
//
// Neither helper lets an allocation failure through: after the rename
// nothing may end the process before the roll-back. Without memory a
// message goes out piece by piece, and an error text is left out.
#pragma once

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

// What follows "Cannot update file NAME: " or "Cannot check file NAME: "
// for a file that an update left without permission bits beside its
// backup, or whose backup carries the update mark; the backup's name ends it.
inline constexpr std::string_view unfinished_update_text =
    "an update of it has not finished; the whole old contents are in ";

inline void say(text_sink& sink, std::initializer_list<std::string_view> pieces) noexcept {
  try {
    std::string message;
    for (const std::string_view piece : pieces) message.append(piece);
    sink.write(message);
  } catch (const std::bad_alloc&) {
    try {
      for (const std::string_view piece : pieces) sink.write(piece);
    } catch (const std::bad_alloc&) {
      // Not even that: the message is lost, the update goes on.
    }
  }
}

inline std::string error_text(file_system& fs, int error_number) noexcept {
  try {
    return fs.error_text(error_number);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace kelvor
