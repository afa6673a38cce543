// How the process's heap behaves over a run of many files.
#pragma once

namespace kelvor {

// Called once at start: memory that a file's streams freed is kept for the
// next file's, instead of going back to the system and being asked for
// again per file (with glibc that cost a run over a tree a fifth of its
// time). What a run holds at its peak is unchanged.
void keep_freed_memory_for_reuse() noexcept;

}  // namespace kelvor
