// What the updates of a batch say, held until their outcomes are known:
// each file's messages stay together and are written out file by file in
// argument order, whatever order the work was done in.
//
// A record lends a console whose two sinks keep every text in the order it
// was said; play() writes them out to the real console in that order. A
// text that cannot be kept for lack of memory goes out at once instead, and
// so does every text of a live record.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace kelvor {

class message_record {
 public:
  explicit message_record(console& target)
      : out_(*this, target.out), err_(*this, target.err) {}
  message_record(const message_record&) = delete;
  message_record& operator=(const message_record&) = delete;

  console& sinks() { return recording_; }
  // Writes out what was said, in order, and forgets it.
  void play();
  // Forgets what was said, unplayed.
  void forget() { said_.clear(); }
  // Plays what was said, and from now on lets every text through at once:
  // for the first file of a batch, which no earlier file's messages wait
  // for (its progress line is seen while it is converted).
  void go_live() {
    play();
    live_ = true;
  }

 private:
  class recording_sink final : public text_sink {
   public:
    recording_sink(message_record& record, text_sink& target) : record_(record), target_(target) {}
    void write(std::string_view text) override;

   private:
    message_record& record_;
    text_sink& target_;
  };

  struct said {
    text_sink* sink;
    std::string text;
  };

  recording_sink out_;
  recording_sink err_;
  console recording_{out_, err_};
  std::vector<said> said_;
  bool live_ = false;
};

}  // namespace kelvor
