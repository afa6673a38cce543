// The settings file of --settings=FILE, or the one a run finds on its own
// (front/settings_search.h): letter options kept in one place (the
// repository) for every caller, applied as though they were written
// before the command line's own options, so that the command line wins.
//
// The file holds words separated by blanks and line ends; '#' begins a
// comment that runs to the end of its line. Every word must be a letter
// option that the command line would take (-l72, -c, -rFETCH, or -r and
// its command as two words); anything else (a file name, a long option, a
// bad letter option) is a bad word, reported as "FILE:LINE: ..." for each.
// A file that cannot be read, or any bad word, ends the run with status 1
// before anything else is read or touched.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "front/long_options.h"
#include "platform/char_stream.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

// The exit status of a run that a settings file ended.
inline constexpr int bad_settings_exit_status = 1;

// The words of the settings file `name`, or an empty optional once the
// failure has been reported on `err`.
std::optional<std::vector<std::string>> read_settings_file(const std::string& name,
                                                           file_system& fs, text_sink& err);

// The same for a settings file opened already, read from `in` (binary);
// `name` is what the messages show.
std::optional<std::vector<std::string>> read_settings_words(char_stream& in,
                                                            const std::string& name,
                                                            file_system& fs, text_sink& err);

// `arguments` (program name first) with the words of each of `modes`'
// settings files, in their order, put right after the program name; an
// empty optional when any of them failed (all are read, all reported).
std::optional<std::vector<std::string>> with_settings_files(
    std::span<const std::string> arguments, const long_option_set& modes, file_system& fs,
    text_sink& err);

// `arguments` with `words` put right after the program name.
std::vector<std::string> with_settings_words(std::span<const std::string> arguments,
                                             std::span<const std::string> words);

}  // namespace kelvor
