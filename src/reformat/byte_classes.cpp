/*
 * Turns the settings and input mode into two stop sets, with every plain-line stop also a record
 * stop.
 */
#include "reformat/byte_classes.h"

namespace kelvor {

byte_classes classify_bytes(const reformat_settings& settings, bool text_input) noexcept {
  byte_classes classes;
  const auto both = [&](unsigned char byte) {
    classes.record_stops.add(byte);
    classes.plain_stops.add(byte);
  };
  both('\n');
  if (text_input) {
    both('\r');
    both(0x1A);
  }
  classes.record_stops.add('\t');
  if (settings.break_keywords) both('%');
  if (settings.keyword_mode == keyword_conversion::to_ampersand) classes.record_stops.add('%');
  if (settings.keyword_mode == keyword_conversion::to_percent) classes.record_stops.add('&');
  if (settings.break_at_fields) {
    classes.record_stops.add('{');
    classes.record_stops.add('}');
  }
  // At most 8 record stops result (text mode, break_keywords, to_percent, break_at_fields), just
  // filling vector_capacity; a ninth would turn by_vector() false.
  return classes;
}

}  // namespace kelvor
