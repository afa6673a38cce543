#include "run/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/thread_signals.h"

namespace kelvor {

namespace {

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

std::string progress_text(std::uint64_t files, std::uint64_t bytes,
                          const progress_totals& totals) {
  std::string text = std::to_string(files);
  const std::uint64_t counted = totals.known ? totals.files : files;
  if (totals.known) text += " of " + std::to_string(totals.files);
  text += counted == 1 ? " file, " : " files, ";
  text += size_text(bytes);
  if (totals.known) text += " of " + size_text(totals.bytes);
  return text;
}

progress_line::progress_line(console& con, progress_totals totals, clock::time_point start)
    : terminal_(con.err),
      totals_(totals),
      start_(start),
      out_(*this, con.out),
      err_(*this, con.err),
      sinks_{out_, err_} {}

progress_line::~progress_line() { finish(); }

void progress_line::guarded_sink::write(std::string_view text) {
  const std::lock_guard lock(owner_.writing_);
  owner_.erase_locked();
  inner_.write(text);
}

// Spaces over what was drawn: a terminal without escape sequences (a
// Windows console) erases that way too.
void progress_line::erase_locked() {
  if (shown_.empty()) return;
  std::string blank = "\r";
  blank.append(width_, ' ');
  blank += '\r';
  terminal_.write(blank);
  shown_.clear();
  width_ = 0;
}

std::unique_lock<std::mutex> progress_line::erased() {
  std::unique_lock lock(writing_);
  erase_locked();
  return lock;
}

void progress_line::tick(clock::time_point now) {
  if (now - start_ < first_draw) return;
  try {
    const std::string text = progress_text(files_.load(std::memory_order_relaxed),
                                           bytes_.load(std::memory_order_relaxed), totals_);
    const std::lock_guard lock(writing_);
    if (finished_ || text == shown_) return;
    std::string line = "\r" + text;
    // Over a longer line before it, spaces to the width that was drawn.
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    terminal_.write(line);
    shown_ = text;
    width_ = std::max(width_, text.size());
  } catch (const std::bad_alloc&) {
    // No line this time; the run goes on.
  }
}

void progress_line::start() {
  // The main thread takes the interrupt signals, as with every other thread.
  const interrupts_held_back held;
  try {
    ticker_ = std::thread([this] {
      std::unique_lock lock(waking_);
      while (!stop_) {
        wake_.wait_for(lock, redraw_every);
        if (stop_) break;
        lock.unlock();
        tick(clock::now());
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    // No thread to draw it: the run goes on without the line.
  }
}

void progress_line::finish() {
  {
    const std::lock_guard lock(waking_);
    stop_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  const std::lock_guard lock(writing_);
  erase_locked();
  finished_ = true;
}

}  // namespace kelvor
