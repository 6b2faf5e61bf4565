#include "disk/disk_hold.h"

#include "platform/core/clock.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"

namespace {

constexpr int kHoldAttempts = 22;
constexpr DWORD kHoldPauseMs = 200;

}  // namespace

bool WholeDiskHold::Take(PhysicalDiskNumber disk) {
  if (handle_) return true;
  if (disk.value < 0 || disk.value > 9) return false;
  // Without data access: the hold takes no part in the sharing of this
  // program's own handles on the disk, which open and close as they will.
  char16_t path[] = u"\\\\.\\PhysicalDrive0";
  path[17] = static_cast<char16_t>(u'0' + disk.value);
  HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  for (int attempt = 1; attempt <= kHoldAttempts; ++attempt) {
    DWORD returned = 0;
    if (DeviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      handle_ = handle;
      return true;
    }
    Sleep(kHoldPauseMs);
  }
  // The lock's refusal is what the caller is told, not the close's outcome.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return false;
}

void WholeDiskHold::Release() {
  if (!handle_) return;
  DWORD returned = 0;
  DeviceIoControl(handle_, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(handle_);
  handle_ = nullptr;
}
