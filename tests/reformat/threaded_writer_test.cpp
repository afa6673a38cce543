// The threaded conversion's writer thread and the calling thread never
// write at the same time: where the writer cannot be given a part (no
// memory to keep the task), the calling thread writes it only once the
// writer has written every part before it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/worker_pool.h"
#include "reformat/format_stream.h"
#include "reformat/threaded_format.h"
#include "support/memory_stream.h"

namespace kelvor {
namespace {

// Keeps what is written; its first write waits until a second write comes
// or a while has passed, as a slow disk would hold the writer thread.
class slow_first_write final : public byte_channel {
 public:
  explicit slow_first_write(std::string& bytes) : bytes_(bytes) {}
  transfer read(std::span<unsigned char>) override { return {0, 9}; }
  int write(std::span<const unsigned char> src) override {
    std::unique_lock lock(mutex_);
    if (writes_++ == 0) {
      later_write_.wait_for(lock, std::chrono::milliseconds(300), [this] { return writes_ > 1; });
    } else {
      later_write_.notify_all();
    }
    bytes_.append(src.begin(), src.end());
    return 0;
  }
  int close() override { return 0; }

 private:
  std::string& bytes_;
  std::mutex mutex_;
  std::condition_variable later_write_;
  int writes_ = 0;
};

struct refusal_reset {
  ~refusal_reset() { worker_pool::refuse_task_for_test(0, 0); }
};

TEST(ThreadedWriter, APartTheWriterCannotTakeWaitsForTheWritesBeforeIt) {
  std::string data = "* Vyk:2.0\n";
  for (int i = 0; i < 40; ++i) data += "1record " + std::to_string(i) + " {.field\n2more\n";
  const reformat_settings settings{.break_at_fields = true};

  std::string expected;
  {
    auto in = make_memory_reader(data);
    auto out = make_memory_writer(expected);
    ASSERT_EQ(format_stream(*in, out.get(), settings, nullptr), 0);
    ASSERT_EQ(out->flush(), 0);
  }

  std::string written;
  auto in = make_memory_reader(data);
  char_stream out(std::make_unique<slow_first_write>(written), stream_mode::write_binary, 16);
  const refusal_reset reset;
  // The writer is the pool of one thread; its second part is refused.
  worker_pool::refuse_task_for_test(1, 2);
  const thread_plan plan{.jobs = 3, .part_size = 64, .output_on_any_thread = true};
  EXPECT_EQ(format_stream_threaded(*in, &out, settings, nullptr, plan), 0);
  ASSERT_EQ(out.flush(), 0);
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace kelvor
