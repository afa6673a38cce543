// The marks' flush of a batch: the update marks of its prepared files go
// to stable storage before any of them is renamed, so that no rename is
// durable before the mark that guards it.
//
// One flush of each file system that holds a prepared file
// (held_file::sync_marks); where one fails, each prepared file is flushed
// on its own (held_file::sync_contents), and a file whose mark cannot be
// made durable is refused ("Cannot update file %s: %s") and not begun.
//
// On the batch's thread, with no step of the batch on a worker.
#pragma once

#include "batch/batch_entry.h"

namespace kelvor {

// Leaves `marked` set on the files whose renames may now come.
void flush_marks(batch_files& batch);

}  // namespace kelvor
