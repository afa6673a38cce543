// The console's rule of threads, checked: one thread writes a sink at a
// time. A sink keeps a one_writer and takes a turn for each write; checked
// builds (debug, sanitizers) record the writing thread and abort with a
// message when another thread begins a write before that one has ended.
// Release builds pay nothing for it.
#pragma once

#include <atomic>
#include <thread>

namespace kelvor {

class one_writer {
 public:
  // One write, from its start to its end.
  class turn {
   public:
    explicit turn(one_writer& writer) noexcept;
    ~turn();
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;

   private:
    one_writer& writer_;
  };

 private:
  std::atomic<std::thread::id> writing_{};  // the thread whose write is in progress
};

}  // namespace kelvor
