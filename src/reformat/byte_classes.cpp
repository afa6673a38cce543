#include "reformat/byte_classes.h"

namespace kelvor {

byte_classes classify_bytes(const reformat_settings& settings, bool text_input) noexcept {
  byte_classes classes;
  classes.record_stops = record_stop_finder(settings, text_input);
  classes.unit = vector_unit_to_run(settings.vectors);
  byte_set& plain = classes.plain_stops;
  plain.add('\n');
  if (text_input) {
    plain.add('\r');
    plain.add(0x1A);
  }
  if (settings.break_keywords) plain.add('%');
  return classes;
}

}  // namespace kelvor
