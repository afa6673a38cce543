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
//
// For speed the reformatter may also look at the buffered input directly and
// consume a run of it, and write a block at once; both behave exactly as the
// same bytes one get() or put() at a time would, faults included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // What has been written is never to be completed: a file that waits for
  // its contents to be complete (file_stream.h) keeps the sign of a half
  // written one through a later sync or close. Nothing to do by default.
  virtual void abandon() noexcept {}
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
    if (write_pos_ < write_fast_end_) {
      if (!(text_ && byte == '\n')) {
        *write_pos_++ = byte;
        return byte;
      }
      // Both bytes of CR LF inside the fast part: the buffer cannot fill here.
      if (write_fast_end_ - write_pos_ >= 2) {
        write_pos_[0] = '\r';
        write_pos_[1] = '\n';
        write_pos_ += 2;
        return byte;
      }
    }
    return put_slow(byte);
  }

  // The input bytes that the next get() calls would give without asking the
  // channel for more, in order. In text mode a CR or Ctrl-Z among them is not
  // translated yet: the caller must stop before it and read it with get()
  // (see needs_get()), except for a CR whose next byte is in the span too:
  // get() gives a CR LF as one line feed for the two bytes, and a CR before
  // any other byte as itself. Empty at the end of the data, after a failure
  // and while a run of Ctrl-Z bytes is being given.
  std::span<const unsigned char> buffered_input() const noexcept {
    return {read_pos_, static_cast<std::size_t>(read_fast_end_ - read_pos_)};
  }
  // Whether byte b of buffered_input() must be read with get() to be translated.
  bool needs_get(unsigned char b) const noexcept { return is_text_special(b); }
  // Takes the first n bytes of buffered_input() as read, as the get() calls
  // that give them would: none of them a Ctrl-Z, nor a CR at the span's end.
  void consume_input(std::size_t n) noexcept { read_pos_ += n; }
  bool text_mode() const noexcept { return text_; }

  // Writes the bytes of `run`, which holds no line feed, as that many put()
  // calls would, and stops at the first that fails; gives the number written.
  // Without line feeds text and binary mode store the same bytes.
  std::size_t put_run(std::span<const unsigned char> run) noexcept {
    if (static_cast<std::size_t>(write_fast_end_ - write_pos_) >= run.size()) {
      std::memcpy(write_pos_, run.data(), run.size());
      write_pos_ += run.size();
      return run.size();
    }
    return put_run_slow(run);
  }

  // The room that put() fills without calling the channel: a caller may store
  // bytes there itself and take them as written with commit_output(), which is
  // the same as put() of each (a line feed stored as CR LF in text mode, see
  // text_mode()), since no put() there could write the buffer out or fail.
  // Empty once the stream has failed, and for a stream that reads.
  std::span<unsigned char> write_room() noexcept {
    return {write_pos_, static_cast<std::size_t>(write_fast_end_ - write_pos_)};
  }
  // Takes the first n bytes of write_room() as written.
  void commit_output(std::size_t n) noexcept { write_pos_ += n; }

  // Writes `stored`, whole characters in the form this stream stores (in
  // text mode every line feed as CR LF), as put() of them would:
  // the channel is given the same buffers, each whole buffer straight from
  // `stored` rather than copied. Gives how many bytes of `stored` come
  // before the character whose write failed, or stored.size().
  std::size_t write_stored(std::span<const unsigned char> stored) noexcept;

  // Reads the bytes as they are stored, without the text rules: first what
  // is buffered, then straight from the channel into `dest`, so a reader
  // that keeps whole blocks of the data spares a copy. Gives the count, 0 at
  // the end of the data or on a failure, which sets the indicator as get()
  // would. For a reader that reads this way from the start, or from where
  // get() gave the last byte of a line.
  std::size_t read_stored_bytes(std::span<unsigned char> dest) noexcept;

  // For a reader that read ahead of a consumer which then stopped short of
  // the failure: takes back a read failure, as if the failing read had never
  // been asked for. The stream then gives -1 as at the end of the data.
  void forget_read_failure() noexcept {
    if (writing()) return;
    error_number_ = 0;
    at_end_ = true;
  }

  // Each count of bytes the channel gives is added to `meter` as well, from
  // whichever thread reads (a progress line reads it on another).
  void count_reads(std::atomic<std::uint64_t>* meter) noexcept { read_meter_ = meter; }

  bool error() const noexcept { return error_number_ != 0; }
  // The error number of the first failure, 0 when none.
  int error_number() const noexcept { return error_number_; }
  bool is_open() const noexcept { return channel_ != nullptr; }

  // Writes out the buffer; 0 or the error number (a pipe has no storage to sync).
  int flush() noexcept { return flush_buffer(); }
  // Writes out the buffer and asks the channel to reach stable storage.
  int sync() noexcept;
  // Writes out the buffer and releases the channel; 0 or an error number.
  // The stream is closed afterwards whatever the result.
  int close() noexcept;
  // For output whose writer gave up (a read failed, a signal came): the
  // file is left as a failed write leaves it, never completed by a later
  // sync or close (byte_channel::abandon). The bytes buffered are still
  // written out at the close.
  void abandon() noexcept {
    if (channel_) channel_->abandon();
  }

 private:
  bool is_text_special(unsigned char c) const noexcept {
    return text_ && (c == '\r' || c == 0x1A);
  }
  int get_slow() noexcept;
  int put_slow(unsigned char byte) noexcept;
  std::size_t put_run_slow(std::span<const unsigned char> run) noexcept;
  bool refill() noexcept;                    // false at the end of the data or on failure
  bool store(unsigned char byte) noexcept;   // false on failure
  int flush_buffer() noexcept;
  void fail(int error_number) noexcept;
  bool writing() const noexcept {
    return mode_ == stream_mode::write_text || mode_ == stream_mode::write_binary;
  }

  std::unique_ptr<byte_channel> channel_;
  std::atomic<std::uint64_t>* read_meter_ = nullptr;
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
