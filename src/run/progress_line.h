// The progress line of a long run on a terminal: the files and bytes done,
// of the totals where they are known ("120 of 300 files, 4.5 MiB of 80.0
// MiB"), on the error stream, rewritten in place a few times a second. It
// first shows once the run has gone on for first_draw, so a short run
// never shows it; it is erased before anything else is written to either
// stream (both may be the terminal) and at the end, so the summary takes
// its place.
//
// Threads: the counts are atomics, bumped by whichever thread reads a
// file's data (the bytes) or counts its outcome (the files). The line is
// drawn by a thread of its own, and every write of the run goes through
// sinks() under one lock, so the console still has one writer at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"

namespace kelvor {

struct progress_totals {
  bool known = false;  // false: a tree is walked, nothing is known before
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// "12 files, 4.5 MiB" or "12 of 300 files, 4.5 MiB of 80.0 MiB".
std::string progress_text(std::uint64_t files, std::uint64_t bytes,
                          const progress_totals& totals);

class progress_line {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds first_draw{300};
  static constexpr std::chrono::milliseconds redraw_every{100};

  // `con.err` is the terminal the line is drawn on.
  progress_line(console& con, progress_totals totals, clock::time_point start);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // The run's console: each write erases the line first.
  console& sinks() { return sinks_; }
  std::atomic<std::uint64_t>& files_done() { return files_; }
  std::atomic<std::uint64_t>& bytes_done() { return bytes_; }

  // Draws the line when it is due at `now` and says something new.
  void tick(clock::time_point now);
  // The thread that ticks every redraw_every.
  void start();
  // Stops that thread and erases the line; nothing is drawn afterwards.
  void finish();
  // For a write that goes around sinks() (a listing on the standard
  // output): the line erased, and held off until the lock goes.
  [[nodiscard]] std::unique_lock<std::mutex> erased();

 private:
  class guarded_sink final : public text_sink {
   public:
    guarded_sink(progress_line& owner, text_sink& inner) : owner_(owner), inner_(inner) {}
    void write(std::string_view text) override;
    bool is_terminal() const override { return inner_.is_terminal(); }

   private:
    progress_line& owner_;
    text_sink& inner_;
  };

  void erase_locked();

  text_sink& terminal_;
  progress_totals totals_;
  clock::time_point start_;
  guarded_sink out_;
  guarded_sink err_;
  console sinks_;
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};

  std::mutex writing_;  // held for every write, the line's own included
  std::string shown_;   // the line as drawn, empty when it is not
  std::size_t width_ = 0;  // the widest line drawn since the last erase
  bool finished_ = false;

  std::mutex waking_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread ticker_;
};

}  // namespace kelvor
