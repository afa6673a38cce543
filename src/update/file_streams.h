// Opening and closing the streams of one update, with their messages:
// "Error opening file %s: %s\n" when an open fails and
// "Error closing file %s: %s\n" when a close fails (name and error text),
// both on the error stream. Once a termination signal has arrived, a failing
// close says nothing: the stream failed because of the signal.
#pragma once

#include <memory>
#include <string>

#include "platform/char_stream.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

class file_streams {
 public:
  file_streams(file_system& fs, text_sink& err) : fs_(fs), err_(err) {}

  // Opens an existing file for reading ("r"); null after a failure.
  std::unique_ptr<char_stream> open_file(const std::string& name, stream_mode mode);

  // The old bytes of the held file, now under `name` ("r"); null after a failure.
  std::unique_ptr<char_stream> read_held(held_file& held, const std::string& name,
                                         stream_mode mode);

  // Creates `name` anew ("wt" or "wb") in the held file's directory as its
  // successor; null after a failure.
  std::unique_ptr<char_stream> create_successor(held_file& held, const std::string& name,
                                                stream_mode mode,
                                                const successor_request& request);

  // Closes the stream, writing out what is buffered; 0 or the error number.
  int close_file(std::unique_ptr<char_stream> stream, const std::string& name);

 private:
  std::unique_ptr<char_stream> opened(open_result result, const std::string& name);

  file_system& fs_;
  text_sink& err_;
};

}  // namespace kelvor
