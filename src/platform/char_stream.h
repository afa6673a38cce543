// Buffered character streams, the only way the tool reads and writes file data.
//
// A char_stream owns a byte_channel (a file handle, or memory in tests) and a
// buffer of at least 64 KiB. get() and put() are inline buffer accesses; the
// channel is called once per buffer. Text mode follows the old DOS rules on
// every platform, so a converted file has the same bytes everywhere:
//   reading:  CR LF becomes LF; a lone CR stays; a run of Ctrl-Z bytes at the
//             very end of the data is dropped, any other Ctrl-Z is data;
//   writing:  LF is stored as CR LF, and put() still gives back LF.
// The error indicator is set by every failed read or write and stays set
// until close(); once set, get() and put() give -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelvor {

enum class stream_mode {
  read_text,     // "r"
  write_text,    // "wt"
  write_binary,  // "wb"
  read_binary,   // raw bytes in; used where the text rules would get in the way (tests)
};

inline constexpr std::size_t default_stream_buffer = 64 * 1024;

// Where a stream's bytes come from or go to. Results carry a system error
// number rather than touching a global.
class byte_channel {
 public:
  struct transfer {
    std::size_t count = 0;  // bytes moved
    int error = 0;          // 0, or the error number of the failure
  };

  virtual ~byte_channel() = default;

  // Reads up to dest.size() bytes; count 0 with error 0 is the end of the data.
  virtual transfer read(std::span<unsigned char> dest) = 0;
  // Writes all of src, or fails.
  virtual int write(std::span<const unsigned char> src) = 0;
  // Puts what has been written on stable storage.
  virtual int sync() { return 0; }
  // Releases the handle; 0 or an error number.
  virtual int close() = 0;
};

class char_stream {
 public:
  char_stream(std::unique_ptr<byte_channel> channel, stream_mode mode,
              std::size_t buffer_size = default_stream_buffer);
  ~char_stream();  // closes, ignoring the result; call close() to see it

  char_stream(const char_stream&) = delete;
  char_stream& operator=(const char_stream&) = delete;

  // 0..255, or -1 at the end of the data or on a read failure.
  int get() noexcept {
    if (read_pos_ < read_fast_end_) {
      const unsigned char c = *read_pos_;
      if (!is_text_special(c)) {
        ++read_pos_;
        return c;
      }
    }
    return get_slow();
  }

  // Gives back c (as 0..255), or -1 when the write failed.
  int put(int c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    if (write_pos_ < write_fast_end_ && !(text_ && byte == '\n')) {
      *write_pos_++ = byte;
      return byte;
    }
    return put_slow(byte);
  }

  bool error() const noexcept { return error_number_ != 0; }
  // The error number of the first failure, 0 when none.
  int error_number() const noexcept { return error_number_; }
  bool is_open() const noexcept { return channel_ != nullptr; }

  // Writes out the buffer and asks the channel to reach stable storage.
  int sync() noexcept;
  // Writes out the buffer and releases the channel; 0 or an error number.
  // The stream is closed afterwards whatever the result.
  int close() noexcept;

 private:
  bool is_text_special(unsigned char c) const noexcept {
    return text_ && (c == '\r' || c == 0x1A);
  }
  int get_slow() noexcept;
  int put_slow(unsigned char byte) noexcept;
  bool refill() noexcept;                    // false at the end of the data or on failure
  bool store(unsigned char byte) noexcept;   // false on failure
  int flush_buffer() noexcept;
  void fail(int error_number) noexcept;
  bool writing() const noexcept {
    return mode_ == stream_mode::write_text || mode_ == stream_mode::write_binary;
  }

  std::unique_ptr<byte_channel> channel_;
  stream_mode mode_;
  bool text_;
  std::vector<unsigned char> buffer_;

  // Reading: [read_pos_, read_end_) holds data; the fast path stops at
  // read_fast_end_, which is pulled back to read_pos_ while Ctrl-Z bytes wait.
  unsigned char* read_pos_ = nullptr;
  unsigned char* read_end_ = nullptr;
  unsigned char* read_fast_end_ = nullptr;
  std::uint64_t pending_ctrl_z_ = 0;
  bool at_end_ = false;

  // Writing: the fast path leaves the last byte of the buffer to the slow
  // path, which writes the buffer out as soon as it is full. So with a buffer
  // of one byte, a failing write shows at the very put() that caused it.
  unsigned char* write_pos_ = nullptr;
  unsigned char* write_fast_end_ = nullptr;

  int error_number_ = 0;
};

}  // namespace kelvor
