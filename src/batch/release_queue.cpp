/*
 * Ends a file's claims before waiting for room, then passes sole ownership to whichever thread
 * deletes it.
 */
#include "batch/release_queue.h"

namespace kelvor {

void release_queue::release(std::unique_ptr<held_file> file) noexcept {
  if (!file) return;
  file->end_claims();
  threads_.wait_below(most_waiting_);
  held_file* const going = file.release();
  if (!threads_.run([going] { delete going; })) delete going;  // on this thread, then
}

}  // namespace kelvor
