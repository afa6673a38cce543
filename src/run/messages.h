// The messages of a file's failure, one function each, written whole in one
// call from pieces joined as they are: a name is never taken for a format.
//
// A termination signal makes every stream fail from then on, by design: the
// messages of a failed read, write, close or temporary file say nothing once
// one has come, since the roll-back's message and the exit status tell what
// happened. The other messages are said whatever comes.
//
// No message lets an allocation failure through: after the rename nothing
// may end the process before the roll-back. Without memory a message goes
// out piece by piece, and an error text is left out.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

// What follows "Cannot update file NAME: " or "Cannot check file NAME: "
// for a file that an update left without permission bits next to its
// backup, or whose backup carries the update mark; the backup's name ends it.
inline constexpr std::string_view unfinished_update_text =
    "an update of it has not finished; the whole old contents are in ";

void say(text_sink& sink, std::initializer_list<std::string_view> pieces) noexcept;

// The error text of `error_number`, or nothing without memory for it.
std::string error_text(file_system& fs, int error_number) noexcept;

// Said whatever comes.
// "Error opening file NAME: TEXT\n"
void say_cannot_open(text_sink& sink, file_system& fs, std::string_view name,
                     int error_number) noexcept;
// "Cannot find file NAME: TEXT\n"
void say_cannot_find(text_sink& sink, file_system& fs, std::string_view name,
                     int error_number) noexcept;
// "Cannot update file NAME: TEXT\n"
void say_cannot_update(text_sink& sink, file_system& fs, std::string_view name,
                       int error_number) noexcept;
// "Cannot rename file FROM to TO: TEXT\n"
void say_cannot_rename(text_sink& sink, file_system& fs, std::string_view from, std::string_view to,
                       int error_number) noexcept;
// "Renamed file BACKUP back to NAME\n"
void say_renamed_back(text_sink& sink, std::string_view backup, std::string_view name) noexcept;
// REFUSAL NAME ": " unfinished_update_text BACKUP "\n", where REFUSAL is
// "Cannot update file " or "Cannot check file ".
void say_unfinished(text_sink& sink, std::string_view refusal, std::string_view name,
                    std::string_view backup) noexcept;
// In runs with long options, after the refusal of a file that an update
// left unfinished: "Its old contents wait in BACKUP: kelvor --recover NAME
// puts them back\n".
void say_recovery_hint(text_sink& sink, std::string_view backup, std::string_view name) noexcept;

// Said only while no termination signal has come.
// "Error reading file NAME\n"
void say_cannot_read(text_sink& sink, std::string_view name) noexcept;
// "Error writing file NAME\n"
void say_cannot_write(text_sink& sink, std::string_view name) noexcept;
// "Error closing file NAME: TEXT\n"
void say_cannot_close(text_sink& sink, file_system& fs, std::string_view name,
                      int error_number) noexcept;
// "Error writing temporary file: TEXT\n"
void say_cannot_write_temporary(text_sink& sink, file_system& fs, int error_number) noexcept;

}  // namespace kelvor
