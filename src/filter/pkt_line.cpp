/*
 * Reads packets into one reused buffer and writes them straight to the stream. next() clears the
 * last packet's size and fault first, and failures go through failed(), so the payload is empty
 * after anything but a data packet. The writers check the stream after output and return its error
 * number, so a caller can stop at the first non-zero result.
 */
#include "filter/pkt_line.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvor {

namespace {

int hex_value(int c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int written(char_stream& out) noexcept { return out.error() ? out.error_number() : 0; }

// Fills the digits from last to first: length 20 is 0x14, which gives "0014". Four digits are
// enough, as the largest packet is 65516 + 4 = 0xfff0.
int write_header(char_stream& out, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::array<unsigned char, packet_header_size> header{};
  for (std::size_t i = 0; i < header.size(); ++i) {
    header[header.size() - 1 - i] = static_cast<unsigned char>(digits[(length >> (4 * i)) & 0xF]);
  }
  out.put_run(header);
  return written(out);
}

}  // namespace

// A negative get() can mean the end or a failed read, so a stream error overrides the fault the
// caller names.
packet_kind packet_reader::failed(packet_fault fault) noexcept {
  size_ = 0;
  fault_ = in_.error() ? packet_fault::read_failed : fault;
  return packet_kind::fault;
}

packet_kind packet_reader::next() {
  size_ = 0;
  fault_ = packet_fault::none;
  std::size_t length = 0;
  for (std::size_t i = 0; i < packet_header_size; ++i) {
    const int c = in_.get();
    if (c < 0) {
      if (i == 0 && !in_.error()) return packet_kind::end;
      return failed(packet_fault::truncated);
    }
    const int digit = hex_value(c);
    if (digit < 0) return failed(packet_fault::bad_length);
    length = length * 16 + static_cast<std::size_t>(digit);
  }
  if (length == 0) return packet_kind::flush;
  // Must come before the subtraction, which would wrap around for 1 to 3.
  if (length < packet_header_size) return failed(packet_fault::bad_length);
  const std::size_t wanted = length - packet_header_size;
  // Keeps the copy below inside payload_. The payload stays unread, so the next call would not
  // start at a header.
  if (wanted > max_packet_payload) return failed(packet_fault::too_long);
  while (size_ < wanted) {
    const auto buffered = in_.buffered_input();
    if (buffered.empty()) {
      const int c = in_.get();  // refills the buffer
      if (c < 0) return failed(packet_fault::truncated);
      payload_[size_++] = static_cast<unsigned char>(c);
      continue;
    }
    // The cap leaves the bytes of the next packet in the stream.
    const std::size_t n = std::min(buffered.size(), wanted - size_);
    std::memcpy(payload_.data() + size_, buffered.data(), n);
    in_.consume_input(n);
    size_ += n;
  }
  return packet_kind::data;
}

std::string_view packet_reader::text() const noexcept {
  std::string_view line(reinterpret_cast<const char*>(payload_.data()), size_);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

int write_packets(char_stream& out, std::span<const unsigned char> payload) {
  // 70000 bytes go out as packets of 65516 and 4484; an empty payload writes nothing, not "0004".
  while (!payload.empty()) {
    const std::size_t n = std::min(payload.size(), max_packet_payload);
    if (const int err = write_header(out, packet_header_size + n); err != 0) return err;
    out.put_run(payload.first(n));
    if (const int err = written(out); err != 0) return err;
    payload = payload.subspan(n);
  }
  return 0;
}

int write_text_packet(char_stream& out, std::string_view line) {
  // The 1 counts the line feed: "abc" has the header "0008".
  if (const int err = write_header(out, packet_header_size + line.size() + 1); err != 0) {
    return err;
  }
  out.put_run({reinterpret_cast<const unsigned char*>(line.data()), line.size()});
  out.put('\n');
  return written(out);
}

int write_flush_packet(char_stream& out) {
  static constexpr std::array<unsigned char, packet_header_size> flush{'0', '0', '0', '0'};
  out.put_run(flush);
  return written(out);
}

}  // namespace kelvor
