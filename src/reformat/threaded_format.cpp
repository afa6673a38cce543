#include "reformat/threaded_format.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/worker_pool.h"
#include "reformat/format_stream.h"
#include "reformat/header_state.h"
#include "reformat/part_cutter.h"
#include "reformat/part_channels.h"

namespace kelvor {

namespace {

// One part of the file, and what converting it gave.
struct part_job {
  part_bytes input;
  int end_error = 0;  // the read failure that ended the data right after it
  header_state start = header_state::undecided;

  std::vector<unsigned char> output;
  header_state end = header_state::undecided;
  std::uint64_t count = 0;
  int result = 0;
  int seen_error = 0;  // the input's indicator after the conversion
  bool out_of_memory = false;
  std::atomic<bool> done = false;  // set last by the thread that converted it

  // Set by the thread that writes the output out, `written` last.
  std::optional<std::size_t> failed_at;  // characters written before the write failed
  std::atomic<bool> written = false;
};

// How the parts are read and written: in the modes of the file's streams,
// or without an output (counting mode).
struct part_modes {
  stream_mode input = stream_mode::read_binary;
  std::optional<stream_mode> output;
};

// Converts the part as one thread would from where it begins; with
// `fail_after`, in binary mode behind a sink that fails the write of that
// character.
void convert_part(part_job& job, const reformat_settings& settings, const part_modes& modes,
                  std::optional<std::size_t> fail_after = std::nullopt) {
  char_stream in(std::make_unique<part_source>(job.input, job.end_error), modes.input);
  job.output.clear();
  std::unique_ptr<char_stream> out;
  if (modes.output) {
    job.output.reserve(job.input.size() + job.input.size() / 4 + 64);
    out = std::make_unique<char_stream>(std::make_unique<part_sink>(job.output, fail_after),
                                        fail_after ? stream_mode::write_binary : *modes.output,
                                        fail_after ? 1 : default_stream_buffer);
  }
  job.end = job.start;
  job.count = 0;
  job.result = format_stream_part(in, out.get(), settings, job.end, &job.count);
  if (out) (void)out->flush();
  // Only the part the data ends in can meet the read failure; whether this
  // run asked for the character after the data is what one thread would
  // have shown in the input's indicator.
  job.seen_error = in.error_number();
}

// Converts the part on whichever thread takes it; what fails for lack of
// memory is reported to the thread that writes the parts out.
void convert_taken_part(part_job& job, const reformat_settings& settings,
                        const part_modes& modes) noexcept {
  try {
    convert_part(job, settings, modes);
  } catch (const std::bad_alloc&) {
    job.out_of_memory = true;
  }
  job.done.store(true, std::memory_order_release);
}

// The parts no thread has begun are not wanted once the run has ended early.
struct waiting_parts_dropped {
  worker_pool& pool;
  ~waiting_parts_dropped() { pool.drop_waiting(); }
};

// From this many jobs on, the output is written on a thread of its own, so
// the system's work of reading and of writing goes on side by side. With fewer, the processors are busy
// converting and a writer would only take turns with them.
constexpr unsigned writer_from_jobs = 3;

// Writes the bytes of a part's output, stored in the output's own mode,
// as put() of the characters they store would; gives how many characters
// were written before the first that failed, or nothing when all were.
std::optional<std::size_t> put_stored(char_stream& output,
                                      std::span<const unsigned char> stored) noexcept {
  const std::size_t done = output.write_stored(stored);
  if (done == stored.size()) return std::nullopt;
  if (!output.text_mode()) return done;
  const auto line_feeds =
      std::count(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(done), '\n');
  return done - static_cast<std::size_t>(line_feeds);
}

class threaded_run {
 public:
  threaded_run(char_stream& input, char_stream* output, const reformat_settings& settings,
               const thread_plan& plan)
      : input_(input),
        output_(output),
        settings_(settings),
        plan_(plan),
        reader_{plan.part_size == 0 ? 1 : plan.part_size,
                4 * (plan.part_size == 0 ? 1 : plan.part_size) + 64} {}

  int run(std::uint64_t* line_count) {
    modes_.input = input_.text_mode() ? stream_mode::read_text : stream_mode::read_binary;
    if (output_ != nullptr) {
      modes_.output = output_->text_mode() ? stream_mode::write_text : stream_mode::write_binary;
    }
    // The calling thread converts too whenever it has nothing to read or
    // write; its share of parts in flight is the two beyond the workers'.
    worker_pool pool(plan_.jobs);
    const waiting_parts_dropped on_return{pool};
    const bool own_writer =
        output_ != nullptr && plan_.output_on_any_thread && plan_.jobs >= writer_from_jobs;
    worker_pool writer(own_writer ? 1 : 0);
    const writes_stopped on_return_writes{writes_stopped_};
    const std::size_t in_flight = 2 * std::size_t{plan_.jobs} + 2;
    part_bytes carry;
    std::optional<part_bytes> uncut;  // read on by the calling thread alone
    header_state state = header_state::undecided;  // the next part's start
    bool input_done = false;

    for (;;) {
      // Parts go to the workers only with their start state known.
      while (!input_done && flight_.size() < in_flight &&
             flight_.size() + writing_.size() < in_flight + 2 &&
             (state != header_state::undecided || flight_.empty())) {
        std::unique_ptr<part_job> job = spare_job();
        const part_end end = reader_.read(input_, job->input, carry);
        if (end == part_end::no_cut) {
          uncut = std::move(job->input);
          input_done = true;
          break;
        }
        if (end == part_end::ended) {
          input_done = true;
          job->end_error = input_.error_number();
        }
        job->start = state;
        if (state == header_state::undecided) {
          convert_part(*job, settings_, modes_);
          job->done = true;
          state = job->end;
        } else if (part_job* const given = job.get();
                   !pool.run([this, given] { convert_taken_part(*given, settings_, modes_); })) {
          convert_taken_part(*given, settings_, modes_);  // no thread to take it
        }
        flight_.push_back(std::move(job));
      }
      if (flight_.empty() && writing_.empty()) break;

      if (!flight_.empty()) {
        part_job& front = *flight_.front();
        const auto front_done = [&front] { return front.done.load(std::memory_order_acquire); };
        while (!front_done()) {
          if (!pool.run_waiting_task()) pool.wait_until(front_done);
        }
        if (front.out_of_memory) throw std::bad_alloc();
        part_job* const given = &front;
        if (!own_writer) {
          write_part(front);
        } else if (!writer.run([this, given] { write_part(*given); })) {
          // The writer may still be writing the parts before: they go first.
          writer.wait_idle();
          write_part(front);
        }
        writing_.push_back(std::move(flight_.front()));
        flight_.pop_front();
      } else {
        part_job& front = *writing_.front();
        writer.wait_until([&front] { return front.written.load(std::memory_order_acquire); });
      }

      // The parts written out, in order.
      while (!writing_.empty() && writing_.front()->written.load(std::memory_order_acquire)) {
        part_job& front = *writing_.front();
        if (front.failed_at) {
          writer.wait_idle();
          return after_write_failure(front, *front.failed_at, line_count);
        }
        if (front.result < 0) return -1;  // a read failure ended a record: no count
        lines_ += front.count;
        result_ = front.result;
        spare_.push_back(std::move(writing_.front()));
        writing_.pop_front();
      }
    }

    if (uncut) {
      char_stream rest(std::make_unique<continued_source>(std::move(*uncut), input_),
                       modes_.input);
      std::uint64_t count = 0;
      header_state header = state;
      const int result = format_stream_part(rest, output_, settings_, header, &count);
      if (!rest.error() && input_.error()) input_.forget_read_failure();
      if (result < 0) return -1;
      lines_ += count;
      result_ = result;
    }
    if (line_count != nullptr) *line_count = lines_;
    return result_;
  }

 private:
  // The write of character `written` of the part's output failed: one
  // thread would have stopped there. Converting the part again behind a
  // sink that fails at that character gives what it would have returned.
  int after_write_failure(part_job& front, std::size_t written, std::uint64_t* line_count) {
    part_job again;
    again.input = std::move(front.input);
    again.end_error = front.end_error;
    again.start = front.start;
    convert_part(again, settings_, modes_, written);
    if (again.seen_error == 0 && input_.error()) input_.forget_read_failure();
    if (again.result < 0) return -1;
    lines_ += again.count;
    if (line_count != nullptr) *line_count = lines_;
    return again.result;
  }

  // Writes the part's output through the output stream, unless a part
  // before it failed to be written; on whichever thread writes.
  void write_part(part_job& job) noexcept {
    if (output_ != nullptr && !writes_stopped_.load(std::memory_order_acquire)) {
      job.failed_at = put_stored(*output_, job.output);
      if (job.failed_at) writes_stopped_.store(true, std::memory_order_release);
    }
    job.written.store(true, std::memory_order_release);
  }

  // Once the run returns, what is still to be written stays unwritten.
  struct writes_stopped {
    std::atomic<bool>& flag;
    ~writes_stopped() { flag.store(true, std::memory_order_release); }
  };

  // A part done with, for its buffers: fresh ones would cost page faults.
  std::unique_ptr<part_job> spare_job() {
    if (spare_.empty()) return std::make_unique<part_job>();
    std::unique_ptr<part_job> job = std::move(spare_.back());
    spare_.pop_back();
    job->end_error = 0;
    job->start = job->end = header_state::undecided;
    job->count = 0;
    job->result = job->seen_error = 0;
    job->out_of_memory = job->done = false;
    job->failed_at.reset();
    job->written = false;
    return job;
  }

  char_stream& input_;
  char_stream* output_;
  part_modes modes_;
  std::vector<std::unique_ptr<part_job>> spare_;
  const reformat_settings& settings_;
  const thread_plan& plan_;
  const part_reader reader_;
  // In file order, and outliving the pools' threads: the parts being
  // converted, then those converted and given to be written.
  std::deque<std::unique_ptr<part_job>> flight_;
  std::deque<std::unique_ptr<part_job>> writing_;
  std::atomic<bool> writes_stopped_ = false;
  std::uint64_t lines_ = 0;
  int result_ = 0;
};

}  // namespace

int format_stream_threaded(char_stream& input, char_stream* output,
                           const reformat_settings& settings, std::uint64_t* line_count,
                           const thread_plan& plan) {
  if (plan.jobs <= 1) return format_stream(input, output, settings, line_count);
  return threaded_run(input, output, settings, plan).run(line_count);
}

}  // namespace kelvor
