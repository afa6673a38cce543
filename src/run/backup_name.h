// The backup name: where the old file waits while it is being updated.
//
// The name is split into drive ("c:" when the second character is ':'),
// directory (up to and including the last '/' or '\'), extension (from the
// last '.' behind the directory) and base name (what lies between). The
// backup takes the extension ".&&1" when the extension is exactly ".&&&",
// and ".&&&" otherwise; drive, directory and base name are kept as they are,
// so the backup always lies in the file's own directory. Nothing is cut: a
// part may be of any length. In a double-byte code page the second byte of
// a character is never taken for a separator or a '.'.
#pragma once

#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace kelvor {

struct name_parts {
  std::string drive;
  std::string directory;
  std::string base;
  std::string extension;
};

name_parts split_name(std::string_view name, lead_byte_test is_lead = is_dbcs_lead_byte);

std::string backup_name(std::string_view name, lead_byte_test is_lead = is_dbcs_lead_byte);

// Whether `name` can be a backup: it ends in ".&&&" or ".&&1".
bool may_be_backup(std::string_view name) noexcept;

// Whether the value of an update mark can name an entry of the backup's own
// directory: not empty, not "." or "..", no separator and no NUL.
bool bare_entry(std::string_view owner) noexcept;

}  // namespace kelvor
