/*
 * Passes stream calls on to the file system or the held file and reports a failure at once, so a
 * caller only tests the result. The ways of opening share opened() for this, while close_file()
 * reports for itself.
 */
#include "update/file_streams.h"

#include "run/messages.h"

namespace kelvor {

// A null stream decides that the open failed; the error number only supplies the message.
std::unique_ptr<char_stream> file_streams::opened(open_result result, const std::string& name) {
  if (!result.stream) say_cannot_open(err_, fs_, name, result.error);
  return std::move(result.stream);
}

std::unique_ptr<char_stream> file_streams::open_file(const std::string& name, stream_mode mode) {
  return opened(fs_.open_stream(name, mode, {}), name);
}

std::unique_ptr<char_stream> file_streams::read_held(held_file& held, const std::string& name,
                                                     stream_mode mode) {
  return opened(held.read_stream(mode), name);
}

std::unique_ptr<char_stream> file_streams::create_successor(held_file& held,
                                                            const std::string& name,
                                                            stream_mode mode,
                                                            const successor_request& request) {
  return opened(held.create_successor(name, mode, request), name);
}

// The stream must not be null, and it is destroyed on return even when its close fails.
int file_streams::close_file(std::unique_ptr<char_stream> stream, const std::string& name) {
  const int result = stream->close();
  if (result != 0) say_cannot_close(err_, fs_, name, result);
  return result;
}

}  // namespace kelvor
