/*
 * Gives the restore tests two host-side steps: dismounting a drive letter's volume through its
 * device path, and storing an installation folder in the registry.
 */
#include "fixture_restore.h"

#include <gtest/gtest.h>

#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/registry/registry.h"
#include "platform/storage/ioctl.h"

namespace restore_fixture {

void Dismount(char16_t letter) {
  std::u16string path = u"\\\\.\\X:";
  // Index 4 is the X placeholder, so letter u'D' gives the device path \\.\D: for that volume.
  path[4] = letter;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(h);
}

void SetInstallationFolder(const std::u16string& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvelware\\Yarv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null: u"C:\Apps" has 7 characters, so 16 bytes are
  // stored.
  ASSERT_EQ(RegSetValueExW(key, u"InstallationDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace restore_fixture
