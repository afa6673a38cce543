/*
 * Writes the settings as lines of text to the given sink, reading the record without changing it.
 * The title goes out first, then the names of the settings files, then the output modes between
 * two ruled lines.
 */
#include "front/settings_report.h"

#include <string>

#include "front/build_info.h"

namespace kelvor {

namespace {

// The line end is part of the text, so each call finishes the line its label began.
std::string_view yes_no(bool on) noexcept { return on ? "yes\n" : "no\n"; }

}  // namespace

void print_settings_report(const run_settings& settings, std::string_view program_name,
                           text_sink& out, std::span<const std::string> settings_read) {
  std::string title = "KELVOR (";
  title.append(program_name);
  title.append(") version ");
  title.append(version_text);
  title.append(", compiled ");
  title.append(build_date());
  title += ' ';
  title.append(build_time());
  title += '\n';
  out.write(title);
  for (const std::string& name : settings_read) out.write("Settings file: " + name + "\n");

  out.write("--- output modes:\n");
  out.write("Break at maximum data length: ");
  // The number is shown unchecked, as the record holds it: 72 prints "72", and "no" appears when
  // breaking by length is off.
  out.write(settings.break_at_length ? std::to_string(settings.max_length) + "\n" : "no\n");
  out.write("Break at fields and newlines: ");
  out.write(yes_no(settings.break_at_fields));
  out.write("Write binary/text file:       ");
  out.write(settings.binary_output ? "binary\n" : "text\n");
  out.write("Preserve timestamps:          ");
  out.write(yes_no(settings.preserve_stamps));
  out.write("Keep original files:          ");
  out.write(yes_no(settings.keep_originals));
  out.write("---\n");
}

}  // namespace kelvor
