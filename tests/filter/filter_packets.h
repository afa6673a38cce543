// What git sends to a filter process, as bytes: packets, lists and
// contents, for the tests to feed the filter.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "filter/pkt_line.h"

namespace kelvor::testing {

inline std::string packet(const std::string& payload) {
  char header[8];
  std::snprintf(header, sizeof header, "%04x",
                static_cast<unsigned>(payload.size() + packet_header_size));
  return header + payload;
}

inline std::string text_packet(const std::string& line) { return packet(line + "\n"); }

inline const std::string flush_packet = "0000";

// A content as git sends it: data packets of at most the longest payload.
inline std::string content_packets(const std::string& data) {
  std::string packets;
  for (std::size_t at = 0; at < data.size(); at += max_packet_payload) {
    packets += packet(data.substr(at, max_packet_payload));
  }
  return packets + flush_packet;
}

inline std::string greeting(const std::vector<std::string>& capabilities = {"clean", "smudge",
                                                                            "delay"}) {
  std::string g = text_packet("git-filter-client") + text_packet("version=2") + flush_packet;
  for (const auto& c : capabilities) g += text_packet("capability=" + c);
  return g + flush_packet;
}

inline std::string request(const std::string& command, const std::string& path,
                           const std::string& data) {
  return text_packet("command=" + command) + text_packet("pathname=" + path) +
         text_packet("ref=refs/heads/main") + flush_packet + content_packets(data);
}

}  // namespace kelvor::testing
