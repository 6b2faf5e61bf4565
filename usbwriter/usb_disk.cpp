/*
 * Holds one open physical-drive handle in UsbDiskHandle, shared by every call here: OpenUsbDisk
 * (read-write) or OpenUsbDiskRead opens it, the sector, flush and geometry calls use it, and
 * CloseUsbDisk releases it. Write and flush failures are shown through UsbDiskReport as an
 * ownerless OK box and counted in CopyErrorCount, which the confirmation page reads afterwards.
 * GetUsbDiskSectorCount opens and closes the handle itself.
 */
#include "usbwriter/usb_disk.h"

#include <algorithm>

#include "disk/disk_access.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "program_support/job_report.h"
#include "program_support/language_table.h"
#include "usbwriter/iso/iso_reader.h"

HANDLE UsbDiskHandle = nullptr;
JobReport* UsbDiskReport = nullptr;
DRUM_FRESH_STATE(UsbDiskHandle, UsbDiskReport);

namespace {

constexpr int kWriteAttempts = 5;

// A failure of the disk layer, told as a plain OK box without owner.
void TellFailure(const CString& text) {
  AskUser(UsbDiskReport, JobQuestion{.text = text, .kind = JobAsk::Note, .owner = JobOwner::None, .taskModal = false});
}

HANDLE Open(int disk, DWORD access, DWORD share) {
  // Only one digit of the path is replaced (index 17 is its '0'), so only disks 0 to 9 can be
  // opened; disk 3 gives \\.\PhysicalDrive3.
  if (disk < 0 || disk > 9) return nullptr;
  char16_t path[] = u"\\\\.\\PhysicalDrive0";
  path[17] = static_cast<char16_t>(u'0' + disk);
  // Not write-through: a flush after every request would cost a device cache
  // flush per 16 KiB. The write sequence flushes once where it must
  // (FlushUsbDisk) instead.
  HANDLE handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  // Failure is turned into nullptr, so callers test the handle by truth.
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

HANDLE OpenUsbDisk(int disk) {
  UsbDiskHandle = Open(disk, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!UsbDiskHandle) TellFailure(LookupString(u"IDS_Error"));
  return UsbDiskHandle;
}

HANDLE OpenUsbDiskRead(int disk) {
  UsbDiskHandle = Open(disk, GENERIC_READ, FILE_SHARE_READ);
  // A failed read-only open is not reported to the user.
  return UsbDiskHandle;
}

void CloseUsbDisk() {
  if (UsbDiskHandle) CloseHandle(UsbDiskHandle);
  UsbDiskHandle = nullptr;
}

int ReadUsbSectors(void* buffer, uint64_t sector, uint32_t count) {
  if (!UsbDiskHandle) return -1;
  DWORD done = ReadSectorsAt(UsbDiskHandle, buffer, sector, static_cast<int32_t>(count));
  // 0 on success, -1 on a missing handle or a short read; the byte count expected is always count
  // × 512.
  return done == count * 512 ? 0 : -1;
}

bool WriteUsbSectors(const void* buffer, uint64_t sector, uint32_t count) {
  // Up to five attempts; a failure is told and counted once, after the last attempt, and with no
  // handle no attempt is made at all.
  for (int attempt = 0; UsbDiskHandle && attempt < kWriteAttempts; ++attempt) {
    if (WriteSectorsAt(UsbDiskHandle, buffer, sector, static_cast<int32_t>(count)) == count * 512) return true;
  }
  TellFailure(u"Error in Writing Sector");
  ++CopyErrorCount;
  return false;
}

bool FlushUsbDisk() {
  if (UsbDiskHandle && FlushFileBuffers(UsbDiskHandle)) return true;
  TellFailure(u"Error in Writing Sector");
  ++CopyErrorCount;
  return false;
}

bool ReadUsbGeometry(UsbGeometry* geometry) {
  DISK_GEOMETRY g{};
  DWORD returned = 0;
  if (!UsbDiskHandle || !DeviceIoControl(UsbDiskHandle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof(g),
                                         &returned, nullptr)) {
    return false;
  }
  geometry->cylinders = static_cast<uint64_t>(g.Cylinders.QuadPart);
  geometry->heads = g.TracksPerCylinder;
  geometry->sectorsPerTrack = g.SectorsPerTrack;
  // A reported sector size of zero falls back to kUsbSectorBytes.
  geometry->bytesPerSector = g.BytesPerSector ? g.BytesPerSector : kUsbSectorBytes;
  return true;
}

uint64_t GetUsbDiskSectorCount(int disk, uint32_t* bytesPerSector) {
  if (bytesPerSector) *bytesPerSector = 0;
  // This call replaces UsbDiskHandle and leaves it closed, so it must not run while a disk is open
  // for writing.
  if (!OpenUsbDiskRead(disk)) return 0;
  UsbGeometry geometry;
  bool ok = ReadUsbGeometry(&geometry);
  CloseUsbDisk();
  if (!ok) return 0;
  if (bytesPerSector) *bytesPerSector = geometry.bytesPerSector;
  // A disk of larger sectors is counted in 512-byte units too, so that its
  // size reads true.
  return geometry.sectors() * std::max<uint32_t>(geometry.bytesPerSector / kUsbSectorBytes, 1);
}
