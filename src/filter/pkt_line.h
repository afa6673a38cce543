// Git's pkt-line framing, over character streams in binary mode: a packet
// is four hexadecimal digits giving its whole length (the digits included)
// and then its payload; "0000" is the flush packet that ends a list or a
// content. A payload holds at most 65516 bytes.
//
// Pure code: the reader and the writers only move bytes between a stream
// and memory, and tell every fault of the framing apart.
#pragma once

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/char_stream.h"

namespace kelvor {

inline constexpr std::size_t packet_header_size = 4;
inline constexpr std::size_t max_packet_payload = 65516;

enum class packet_kind {
  data,   // a payload, possibly empty ("0004")
  flush,  // "0000"
  end,    // the input ended before the first byte of a packet
  fault,  // see packet_fault
};

enum class packet_fault {
  none,
  bad_length,   // not four hexadecimal digits, or a length of 1 to 3
  too_long,     // a payload beyond max_packet_payload
  truncated,    // the input ended inside a packet
  read_failed,  // the stream failed; its error number tells why
};

class packet_reader {
 public:
  explicit packet_reader(char_stream& in) : in_(in), payload_(max_packet_payload) {}

  // Reads the next packet; its payload stays valid until the next call.
  packet_kind next();
  std::span<const unsigned char> payload() const noexcept { return {payload_.data(), size_}; }
  // The payload as a text line: one line feed at its end is not part of it.
  std::string_view text() const noexcept;
  packet_fault fault() const noexcept { return fault_; }

 private:
  packet_kind failed(packet_fault fault) noexcept;

  char_stream& in_;
  std::vector<unsigned char> payload_;
  std::size_t size_ = 0;
  packet_fault fault_ = packet_fault::none;
};

// Each gives 0 or the stream's error number; `out` writes in binary mode.
// A payload longer than max_packet_payload is written as several packets.
int write_packets(char_stream& out, std::span<const unsigned char> payload);
// One text packet: `line` and a line feed (`line` fits in one packet).
int write_text_packet(char_stream& out, std::string_view line);
int write_flush_packet(char_stream& out);

// A channel whose every write goes to `out` as data packets, for a
// character stream that writes a content; close() leaves `out` open.
class packet_channel final : public byte_channel {
 public:
  explicit packet_channel(char_stream& out) : out_(out) {}
  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }
  int write(std::span<const unsigned char> src) override { return write_packets(out_, src); }
  int close() override { return 0; }

 private:
  char_stream& out_;
};

}  // namespace kelvor
