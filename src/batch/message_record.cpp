/*
 * Queues each text with its own sink, so that replay keeps output and errors interleaved as they
 * were said.
 */
#include "batch/message_record.h"

#include <new>

namespace kelvor {

void message_record::recording_sink::write(std::string_view text) {
  if (record_.live_) {
    target_.write(text);
    return;
  }
  try {
    record_.said_.push_back({&target_, std::string(text)});
  } catch (const std::bad_alloc&) {
    target_.write(text);  // out of order, but not lost
  }
}

void message_record::play() {
  for (const said& s : said_) s.sink->write(s.text);
  // Played texts go, so a later play() cannot repeat them.
  said_.clear();
}

}  // namespace kelvor
