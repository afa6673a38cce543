#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_trust.h"

namespace kelvor {

file_trust trust_of(const file_status& status, bool directory) {
  if (status.owner != ::geteuid() && status.owner != 0) return file_trust::other_owner;
  const bool others_write = (status.mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (status.mode & S_ISVTX) != 0;
  if (others_write && !(directory && sticky)) return file_trust::others_may_write;
  return file_trust::trusted;
}

}  // namespace kelvor
