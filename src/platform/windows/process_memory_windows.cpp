#include "platform/process_memory.h"

namespace kelvor {

// The C runtime's heap keeps what is freed already.
void keep_freed_memory_for_reuse() noexcept {}

}  // namespace kelvor
