// The data a check or a filter converts, opened as often as it is read: a
// named file held open once (every pass reads the same bytes, whatever the
// name leads to meanwhile), a named file by its name where the platform
// holds no files, or the standard input held in a spill buffer.
#pragma once

#include <string>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "check/spill_buffer.h"

namespace kelvor {

class data_source {
 public:
  virtual ~data_source() = default;
  // A new stream from the first byte; "r" or the binary mode for reading.
  virtual open_result open(stream_mode mode) = 0;
};

class file_source final : public data_source {
 public:
  file_source(file_system& fs, const std::string& name) : fs_(fs), name_(name) {}
  open_result open(stream_mode mode) override { return fs_.open_stream(name_, mode, {}); }

 private:
  file_system& fs_;
  const std::string& name_;
};

class held_source final : public data_source {
 public:
  explicit held_source(held_file& held) : held_(held) {}
  open_result open(stream_mode mode) override { return held_.read_stream(mode); }

 private:
  held_file& held_;
};

class spilled_source final : public data_source {
 public:
  explicit spilled_source(const spill_buffer& data) : data_(data) {}
  open_result open(stream_mode mode) override { return data_.open_reader(mode); }

 private:
  const spill_buffer& data_;
};

}  // namespace kelvor
