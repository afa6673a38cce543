#include "reformat/byte_classes.h"

namespace kelvor {

byte_classes classify_bytes(const run_settings& settings, bool text_input) noexcept {
  using namespace byte_class;
  byte_classes classes;
  auto mark = [&](unsigned char byte, unsigned char what) { classes.of[byte] |= what; };

  mark('\n', record_read | record_front | plain_stop);
  mark('\t', record_read);
  if (text_input) {
    mark('\r', record_read | plain_stop);
    mark(0x1A, record_read | plain_stop);
  }
  if (settings.keyword_mode == keyword_conversion::to_ampersand) mark('%', record_read);
  if (settings.keyword_mode == keyword_conversion::to_percent) mark('&', record_front);
  if (settings.break_keywords) mark('%', record_front | plain_stop);
  if (settings.break_at_fields) {
    mark('{', record_front);
    mark('}', record_front);
  }
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if ((classes.of[byte] & record_front) != 0) classes.front.add(byte);
    if ((classes.of[byte] & (record_read | record_front)) != 0) classes.record.add(byte);
    if ((classes.of[byte] & record_read) != 0) classes.read.add(byte);
    if ((classes.of[byte] & plain_stop) != 0) classes.plain.add(byte);
  }
  return classes;
}

}  // namespace kelvor
