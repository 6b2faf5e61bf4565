// Volumes the partition manager must not delete or format: those the running
// Windows needs (the drive of its Windows folder and the active partition of
// its disk, which holds its boot files; under WinPE the system runs from X:
// and no disk partition is the running one) and any volume that is in use
// (another user holds it, so it cannot be locked). Deleting an extended
// partition deletes its logical drives, so every volume inside the removed
// extent counts.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/cstring.h"

enum class GuardReason : int {
  RunningSystem = 1,  // the running Windows needs it
  InUse = 2,          // a lock on it is refused
};

struct GuardedVolume {
  int32_t item = -1;  // the map item of the partition
  GuardReason reason = GuardReason::RunningSystem;
};

// The first partition of the manager's map (selected disk) that lies inside
// [start, start + length) (512-byte units) and may not be removed or
// formatted; none when every one may.
std::optional<GuardedVolume> FindGuardedVolume(uint64_t start, uint64_t length);

enum class GuardedAction : int { Delete = 0, Format = 1 };

// The message that refuses `action` on `volume`, naming the partition: its
// drive letter, or its type and size when it has none.
CString GuardMessage(const GuardedVolume& volume, GuardedAction action);
