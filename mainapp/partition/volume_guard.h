// Volumes the partition manager must not delete or format: those the running
// Windows needs (the drive of its Windows folder, its boot drive and the
// active partition of its disk, which holds its boot files), found where the
// machine says they lie whatever their letters (under WinPE the system runs
// from its RAM drive and no disk partition is the running one), and any
// volume that is in use (another user holds it, so it cannot be locked).
// When the running system's partitions cannot be found, none is changed. Deleting an extended
// partition deletes its logical drives, so every volume inside the removed
// extent counts.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/cstring.h"
#include "platform/core/types.h"

enum class GuardReason : int {
  RunningSystem = 1,  // the running Windows needs it
  InUse = 2,          // a lock on it is refused
  SystemUnknown = 3,  // where the running system lies cannot be found out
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

// Shows the refusal of `action` on the first guarded partition in
// [start, start + length) of the manager's map, owned by `owner`; true when
// one was refused (nothing may then be asked or written), false when all may
// be changed.
bool RefuseGuardedVolume(HWND owner, uint64_t start, uint64_t length, GuardedAction action);
