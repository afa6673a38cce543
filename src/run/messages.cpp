/*
 * Each failure message is put together from fixed words, names and, for some, the system's error
 * text, and handed to say(), the one place here that writes to the sink. say() joins the pieces
 * first and falls back to writing them singly when memory runs out. The messages that a
 * termination signal silences ask interrupt_pending() before they build anything.
 */
#include "run/messages.h"

#include <new>

#include "platform/interrupt.h"

namespace kelvor {

// A sink may throw nothing but bad_alloc here: another exception would meet the noexcept and end
// the process.
void say(text_sink& sink, std::initializer_list<std::string_view> pieces) noexcept {
  try {
    std::string message;
    for (const std::string_view piece : pieces) message.append(piece);
    sink.write(message);
  } catch (const std::bad_alloc&) {
    try {
      // Needs no joined string; if a write throws, the pieces after it are dropped.
      for (const std::string_view piece : pieces) sink.write(piece);
    } catch (const std::bad_alloc&) {
      // Not even that: the message is lost, the update goes on.
    }
  }
}

std::string error_text(file_system& fs, int error_number) noexcept {
  try {
    return fs.error_text(error_number);
  } catch (const std::bad_alloc&) {
    // An empty string needs no allocation, so the message still goes out, ending in "NAME: " and
    // the newline.
    return {};
  }
}

void say_cannot_open(text_sink& sink, file_system& fs, std::string_view name,
                     int error_number) noexcept {
  // The temporary string from error_text lives until this full expression ends, so its view stays
  // valid throughout say().
  say(sink, {"Error opening file ", name, ": ", error_text(fs, error_number), "\n"});
}

void say_cannot_find(text_sink& sink, file_system& fs, std::string_view name,
                     int error_number) noexcept {
  say(sink, {"Cannot find file ", name, ": ", error_text(fs, error_number), "\n"});
}

void say_cannot_update(text_sink& sink, file_system& fs, std::string_view name,
                       int error_number) noexcept {
  say(sink, {"Cannot update file ", name, ": ", error_text(fs, error_number), "\n"});
}

void say_cannot_rename(text_sink& sink, file_system& fs, std::string_view from, std::string_view to,
                       int error_number) noexcept {
  say(sink, {"Cannot rename file ", from, " to ", to, ": ", error_text(fs, error_number), "\n"});
}

// The backup comes first here but last in say_unfinished; both are string views, so swapped
// arguments would still compile.
void say_renamed_back(text_sink& sink, std::string_view backup, std::string_view name) noexcept {
  say(sink, {"Renamed file ", backup, " back to ", name, "\n"});
}

void say_unfinished(text_sink& sink, std::string_view refusal, std::string_view name,
                    std::string_view backup) noexcept {
  say(sink, {refusal, name, ": ", unfinished_update_text, backup, "\n"});
}

void say_recovery_hint(text_sink& sink, std::string_view backup, std::string_view name) noexcept {
  say(sink, {"Its old contents wait in ", backup, ": kelvor --recover ", name, " puts them back\n"});
}

void say_cannot_read(text_sink& sink, std::string_view name) noexcept {
  if (!interrupt_pending()) say(sink, {"Error reading file ", name, "\n"});
}

void say_cannot_write(text_sink& sink, std::string_view name) noexcept {
  if (!interrupt_pending()) say(sink, {"Error writing file ", name, "\n"});
}

void say_cannot_close(text_sink& sink, file_system& fs, std::string_view name,
                      int error_number) noexcept {
  // Asked once, before the error text is fetched; a signal that comes later no longer holds the
  // message back.
  if (!interrupt_pending()) {
    say(sink, {"Error closing file ", name, ": ", error_text(fs, error_number), "\n"});
  }
}

void say_cannot_write_temporary(text_sink& sink, file_system& fs, int error_number) noexcept {
  if (!interrupt_pending()) {
    say(sink, {"Error writing temporary file: ", error_text(fs, error_number), "\n"});
  }
}

}  // namespace kelvor
