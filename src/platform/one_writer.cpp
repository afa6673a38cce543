/*
 * Takes the writer for one write at a time in checked builds and aborts when it is already taken;
 * otherwise a turn does nothing.
 */
#include "platform/one_writer.h"

#include <cstdio>
#include <cstdlib>

namespace kelvor {

namespace {

#if defined(KELVOR_CHECKED) && KELVOR_CHECKED
constexpr bool checked = true;
#else
constexpr bool checked = false;
#endif

}  // namespace

one_writer::turn::turn(one_writer& writer) noexcept : writer_(writer) {
  if constexpr (checked) {
    // One atomic exchange both claims and tests, so two threads starting together cannot both find
    // the empty id.
    const std::thread::id before =
        writer_.writing_.exchange(std::this_thread::get_id(), std::memory_order_acquire);
    if (before != std::thread::id{}) {
      std::fputs("kelvor: internal error: two threads write the console at once\n", stderr);
      std::abort();
    }
  }
}

one_writer::turn::~turn() {
  if constexpr (checked) writer_.writing_.store(std::thread::id{}, std::memory_order_release);
}

}  // namespace kelvor
