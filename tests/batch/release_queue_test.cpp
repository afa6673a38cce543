// The queue that lets go of held files on threads of its own: every file
// goes, none before its claims have ended, never more than the bound wait
// at once, and the queue's end waits for them all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "batch/release_queue.h"

namespace kelvor::testing {
namespace {

struct tally {
  std::atomic<int> alive{0};
  std::atomic<int> claims_ended{0};
  std::atomic<int> most_alive{0};
  std::atomic<int> gone_with_claim{0};  // let go before end_claims
};

// A held file that only counts; its going takes a while, as the last close
// of a deleted backup may.
class counted_file final : public held_file {
 public:
  explicit counted_file(tally& t) : t_(t) {
    const int now = ++t_.alive;
    int most = t_.most_alive.load();
    while (now > most && !t_.most_alive.compare_exchange_weak(most, now)) {
    }
  }
  ~counted_file() override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!claims_ended_) ++t_.gone_with_claim;
    --t_.alive;
  }
  void end_claims() override {
    claims_ended_ = true;
    ++t_.claims_ended;
  }

  int status(file_status&) override { return 0; }
  int claim() override { return 0; }
  int set_update_mark(bool) override { return 0; }
  update_mark mark() override { return update_mark::absent; }
  int access_test(access_need) override { return 0; }
  int rename_to(const std::string&) override { return 0; }
  int replace(const std::string&) override { return 0; }
  int remove() override { return 0; }
  int remove_successor(const std::string&) override { return 0; }
  open_result read_stream(stream_mode) override { return {nullptr, ENOSYS}; }
  int open_neighbour(const std::string&, access_need, std::unique_ptr<held_file>&) override {
    return ENOSYS;
  }
  open_result create_successor(const std::string&, stream_mode,
                               const successor_request&) override {
    return {nullptr, ENOSYS};
  }
  bool successor_unchanged() override { return false; }
  int directory_names(std::vector<std::string>&) override { return ENOSYS; }
  int neighbour_status(const std::string&, file_status&) override { return ENOSYS; }
  int sync_directory() override { return 0; }

 private:
  tally& t_;
  bool claims_ended_ = false;
};

TEST(ReleaseQueue, LetsGoOfEveryFileWithinItsBoundAndWaitsForThemAtItsEnd) {
  for (const std::size_t threads : {1u, 4u}) {
    tally t;
    constexpr std::size_t bound = 8;
    {
      release_queue queue(threads, bound);
      for (int i = 0; i < 200; ++i) {
        queue.release(std::make_unique<counted_file>(t));
        // The one being made counts too: the queue's bound, the files
        // being let go, and this one.
        EXPECT_LE(t.alive.load(), static_cast<int>(bound + threads + 1)) << threads;
      }
    }
    EXPECT_EQ(t.alive.load(), 0) << threads;
    EXPECT_EQ(t.claims_ended.load(), 200) << threads;
    EXPECT_EQ(t.gone_with_claim.load(), 0) << threads;
  }
}

TEST(ReleaseQueue, ANullFileIsNothingToLetGo) {
  release_queue queue(2, 1);
  queue.release(nullptr);
}

TEST(ReleaseQueue, WithNoThreadToRunAFileGoesAtOnce) {
  tally t;
  release_queue queue(0, 4);
  queue.release(std::make_unique<counted_file>(t));
  EXPECT_EQ(t.alive.load(), 0);
  EXPECT_EQ(t.claims_ended.load(), 1);
}

}  // namespace
}  // namespace kelvor::testing
