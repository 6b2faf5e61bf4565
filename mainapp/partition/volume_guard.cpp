#include "mainapp/partition/volume_guard.h"

#include <algorithm>
#include <vector>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/partition_list.h"
#include "mainapp/partition/page_header.h"
#include "mainapp/partition/partition_state.h"
#include "mainapp/partition/partition_table_edit.h"
#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "platform/ui/message_box.h"
#include "program_support/shell_state.h"

namespace {

bool IsLetter(WCHAR c) { return c >= u'A' && c <= u'Z'; }

// Whether `item` of the selected disk overlaps one of the running system's
// partitions: the machine says where those lie, whatever letters the map
// shows (or whether it shows any).
bool IsRunningSystemItem(const DiskMapItem& item, const std::vector<RunningSystemPartition>& system) {
  const PhysicalDiskNumber disk = SelectedPhysicalDisk();
  if (disk.is_none()) return false;
  for (const RunningSystemPartition& part : system) {
    if (part.disk != disk) continue;
    // [item.start, item.start + item.length) meets [part.start, part.start + part.length)
    const bool overlaps = item.start < part.start ? part.start - item.start < std::max<uint64_t>(item.length, 1)
                                                  : item.start - part.start < std::max<uint64_t>(part.length, 1);
    if (overlaps) return true;
  }
  return false;
}

// Whether another user holds the volume: it cannot be opened as a device or
// refuses one lock (which is let go again at once).
bool IsVolumeInUse(int32_t letter) {
  if (!IsLetter(static_cast<WCHAR>(letter))) return false;
  WCHAR path[] = u"\\\\.\\C:";
  path[4] = static_cast<WCHAR>(letter);
  HANDLE volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
  }
  DWORD returned = 0;
  const bool locked = DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
  if (locked) DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(volume);
  return !locked;
}

}  // namespace

std::optional<GuardedVolume> FindGuardedVolume(uint64_t start, uint64_t length) {
  const auto& s = PartitionManagerState;
  const auto inRange = [&](const DiskMapItem& item) {
    return item.partitionIndex >= 0 && item.start >= start && item.start - start < length;
  };
  // Which partitions the running system needs cannot be found out: none of
  // them is safe to change.
  std::vector<RunningSystemPartition> system;
  if (!FindRunningSystemPartitions(&system)) {
    for (int32_t i = 0; i < s.diskMapCount && i < kMaxDiskMapItems; ++i)
      if (inRange(s.diskMap[i])) return GuardedVolume{i, GuardReason::SystemUnknown};
    return std::nullopt;
  }
  // The system's volumes first: a running system also refuses its lock, and
  // its own reason is the one to give.
  for (const GuardReason reason : {GuardReason::RunningSystem, GuardReason::InUse}) {
    for (int32_t i = 0; i < s.diskMapCount && i < kMaxDiskMapItems; ++i) {
      const DiskMapItem& item = s.diskMap[i];
      if (!inRange(item)) continue;
      const bool guarded = reason == GuardReason::RunningSystem ? IsRunningSystemItem(item, system)
                                                                : IsVolumeInUse(item.driveLetter);
      if (guarded) return GuardedVolume{i, reason};
    }
  }
  return std::nullopt;
}

CString GuardMessage(const GuardedVolume& volume, GuardedAction action) {
  const DiskMapItem* item = ManagerMapItem(volume.item);
  CString name;
  if (item && IsLetter(static_cast<WCHAR>(item->driveLetter)))
    name = DriveText(item->driveLetter);
  else if (item)
    name = PartitionTypeName(item->type).Trim() + u" " + FormatSectorCount(item->length);
  const bool remove = action == GuardedAction::Delete;
  const char16_t* key = volume.reason == GuardReason::RunningSystem ? (remove ? u"IDS_PartDeleteSystem" : u"IDS_PartFormatSystem")
                        : volume.reason == GuardReason::SystemUnknown
                            ? (remove ? u"IDS_PartDeleteSystemUnknown" : u"IDS_PartFormatSystemUnknown")
                            : (remove ? u"IDS_PartDeleteInUse" : u"IDS_PartFormatInUse");
  CString text = LookupString(key);
  text.Replace(u"%1", name);
  return text;
}

bool RefuseGuardedVolume(HWND owner, uint64_t start, uint64_t length, GuardedAction action) {
  const auto guarded = FindGuardedVolume(start, length);
  if (!guarded) return false;
  MessageBoxW(owner, GuardMessage(*guarded, action), ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
  return true;
}
