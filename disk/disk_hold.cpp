#include "disk/disk_hold.h"

#include "disk/disk_access.h"
#include "platform/core/clock.h"
#include "platform/core/kobject.h"
#include "platform/storage/ioctl.h"

namespace {

constexpr int kHoldAttempts = 22;
constexpr DWORD kHoldPauseMs = 200;

}  // namespace

bool WholeDiskHold::Take(int32_t disk) {
  if (handle_) return true;
  HANDLE handle = OpenDiskHandle(disk);
  if (!handle) return false;
  for (int attempt = 1; attempt <= kHoldAttempts; ++attempt) {
    DWORD returned = 0;
    if (DeviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      handle_ = handle;
      return true;
    }
    Sleep(kHoldPauseMs);
  }
  CloseDeviceHandle(handle);
  return false;
}

void WholeDiskHold::Release() {
  if (!handle_) return;
  DWORD returned = 0;
  DeviceIoControl(handle_, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseDeviceHandle(handle_);
  handle_ = nullptr;
}
