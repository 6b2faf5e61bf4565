/*
 * Implements the platform's drive-letter and volume calls on top of the mount manager's published
 * table (MountedVolumes, LetterMask, FolderMountPoints) and the current machine's whole-drive host
 * mounts. GetLogicalDrives, FindFirstVolumeW and GetVolumeNameForVolumeMountPointW call
 * PollDeviceChanges first, so each counts one mount pass; GetDriveTypeW and QueryDosDeviceW only
 * call EnsureMounted and count none. Letters, GUID paths and folder keys are compared after ASCII
 * upper-casing. A volume enumeration copies the GUID paths into a VolumeSearch handle object that
 * FindNextVolumeW walks by index, so volumes that appear after FindFirstVolumeW are not seen by
 * that search. Failures go through platform::fail with the error code.
 */
#include "platform/storage/volume_api.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/ascii_case.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/machine/machine.h"
#include "platform/storage/mount_manager.h"
#include "platform/storage/volume_table.h"

namespace platform::storage {

namespace {

// Accepts either case, e.g. u'c' and u'C'.
bool is_letter(WCHAR c) { return AsciiUpper(c) >= u'A' && AsciiUpper(c) <= u'Z'; }

// "\\?\Volume{8-4-4-4-12}\" with hex digits; `trailing` says whether the final backslash is required.
bool is_volume_guid_path(std::u16string_view s, bool trailing) {
  constexpr std::u16string_view prefix = u"\\\\?\\Volume{";
  // A valid path has 11 prefix characters, 36 GUID characters and the closing brace, plus the
  // backslash when required: 48 or 49 characters.
  size_t want = prefix.size() + 36 + 1 + (trailing ? 1 : 0);
  if (s.size() != want) return false;
  if (AsciiUpper(s.substr(0, prefix.size())) != AsciiUpper(prefix)) return false;
  for (size_t i = 0; i < 36; ++i) {
    WCHAR c = s[prefix.size() + i];
    // The dashes of the 8-4-4-4-12 form sit at offsets 8, 13, 18 and 23 of the 36 characters.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const WCHAR upper = AsciiUpper(c);
    if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (upper >= u'A' && upper <= u'F'))) return false;
  }
  if (s[prefix.size() + 36] != u'}') return false;
  return !trailing || s.back() == u'\\';
}

// A volume whose letter is 0 has none and never matches, so a 0 argument finds nothing.
std::optional<MountedVolume> volume_by_letter(WCHAR letter) {
  for (auto& v : MountedVolumes())
    if (v.letter && AsciiUpper(v.letter) == AsciiUpper(letter)) return v;
  return std::nullopt;
}

std::optional<MountedVolume> volume_by_guid(std::u16string_view guid_path) {
  std::u16string want = AsciiUpper(guid_path);
  // A trailing backslash is added so "...}" and "...}\" find the same volume.
  if (!want.empty() && want.back() != u'\\') want += u'\\';
  for (auto& v : MountedVolumes())
    if (AsciiUpper(v.guid_path) == want) return v;
  return std::nullopt;
}

// Only mounts of a whole drive count; their letter is the first character of the host path.
std::optional<machine::HostMount> host_drive(WCHAR letter) {
  auto m = machine::CurrentIfOpen();
  if (!m) return std::nullopt;
  for (auto& h : m->mounts())
    if (h.is_whole_drive() && AsciiUpper(static_cast<WCHAR>(h.path[0])) == AsciiUpper(letter)) return h;
  return std::nullopt;
}

// An empty or unknown drive_type string counts as a fixed drive.
UINT host_drive_type(const machine::HostMount& h) {
  if (h.drive_type == "removable") return DRIVE_REMOVABLE;
  if (h.drive_type == "cdrom") return DRIVE_CDROM;
  if (h.drive_type == "remote") return DRIVE_REMOTE;
  if (h.drive_type == "ramdisk") return DRIVE_RAMDISK;
  return DRIVE_FIXED;
}

// A volume with a negative disk number takes its type from the host drive under its letter, or
// fixed when there is none; a disk volume is removable or fixed as its record says.
UINT volume_type(const MountedVolume& v) {
  if (v.disk_number < 0) {
    if (auto h = host_drive(v.letter)) return host_drive_type(*h);
    return DRIVE_FIXED;
  }
  return v.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// A mounted volume wins over a host drive with the same letter; a letter with neither has no root
// directory.
UINT letter_type(WCHAR letter) {
  if (auto v = volume_by_letter(letter)) return volume_type(*v);
  if (auto h = host_drive(letter)) return host_drive_type(*h);
  return DRIVE_NO_ROOT_DIR;
}

// Copies `text` and a NUL when it fits in `capacity` characters.
bool copy_out(const std::u16string& text, LPWSTR buffer, DWORD capacity) {
  // `capacity` counts characters including the NUL, so u"C:\\" needs 4; a null buffer always
  // fails.
  if (!buffer || capacity < text.size() + 1) return false;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return true;
}

std::u16string letter_root(WCHAR letter) { return std::u16string(1, AsciiUpper(letter)) + u":\\"; }

// Holds a copy of the GUID paths and the index of the next one FindNextVolumeW returns.
class VolumeSearch final : public KernelObject {
 public:
  explicit VolumeSearch(std::vector<std::u16string> names) : names_(std::move(names)) {}
  const char* kind() const override { return "volume search"; }
  std::vector<std::u16string> names_;
  size_t next_ = 0;
};

}  // namespace

}  // namespace platform::storage

using namespace platform::storage;

DWORD GetLogicalDrives() {
  // The pass this counts advances the countdown that keeps new volumes hidden.
  PollDeviceChanges();
  SetLastError(ERROR_SUCCESS);
  return LetterMask();
}

DWORD GetLogicalDriveStringsW(DWORD buffer_length, LPWSTR buffer) {
  DWORD mask = GetLogicalDrives();
  std::u16string list;
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) list += letter_root(static_cast<WCHAR>(u'A' + i)) + u'\0';
  // The list holds one NUL after each root and a final NUL: with C: and D: it is 8 characters, so
  // 9 are needed. A short buffer gets that size back, a large enough one the count written without
  // the final NUL.
  DWORD needed = static_cast<DWORD>(list.size()) + 1;
  if (!buffer || buffer_length < needed) return needed;
  std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
  buffer[list.size()] = 0;
  return static_cast<DWORD>(list.size());
}

UINT GetDriveTypeW(LPCWSTR root_path) {
  // Follows the machine without counting a mount pass.
  EnsureMounted();
  // Without a root: the current drive, which is C: here.
  std::u16string path = root_path ? root_path : u"C:\\";
  // "C:" and "C:\" name the drive.
  if ((path.size() == 2 || (path.size() == 3 && path[2] == u'\\')) && is_letter(path[0]) && path[1] == u':')
    return letter_type(path[0]);
  if (is_volume_guid_path(path, true)) {
    auto v = volume_by_guid(path);
    return v ? volume_type(*v) : DRIVE_NO_ROOT_DIR;
  }
  // A folder path only matches a mount point through its upper-cased text, backslash included.
  if (!path.empty() && path.back() == u'\\') {
    auto mounts = FolderMountPoints();
    auto it = mounts.find(platform::AsciiUpper(path));
    if (it != mounts.end())
      if (auto v = volume_by_guid(it->second)) return volume_type(*v);
  }
  return DRIVE_NO_ROOT_DIR;
}

HANDLE FindFirstVolumeW(LPWSTR volume_name, DWORD buffer_length) {
  PollDeviceChanges();
  std::vector<std::u16string> names;
  // The pass is counted and the names gathered even when the call then fails for a bad parameter.
  for (auto& v : MountedVolumes()) names.push_back(v.guid_path);
  if (!volume_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (!copy_out(names[0], volume_name, buffer_length)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<VolumeSearch>(std::move(names));
  // Index 0 has already been copied out, so the search continues from 1.
  search->next_ = 1;
  SetLastError(ERROR_SUCCESS);
  return platform::OpenHandle(search);
}

BOOL FindNextVolumeW(HANDLE find, LPWSTR volume_name, DWORD buffer_length) {
  auto search = platform::ResolveHandleAs<VolumeSearch>(find);
  if (!search) return platform::fail(ERROR_INVALID_HANDLE);
  if (!volume_name) return platform::fail(ERROR_INVALID_PARAMETER);
  // The cursor moves only after a successful copy, so a retry with a larger buffer returns the
  // same name.
  if (search->next_ >= search->names_.size()) return platform::fail(ERROR_NO_MORE_FILES);
  if (!copy_out(search->names_[search->next_], volume_name, buffer_length))
    return platform::fail(ERROR_FILENAME_EXCED_RANGE);
  ++search->next_;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE find) {
  // The handle must be a volume search; any other kind of handle fails with ERROR_INVALID_HANDLE
  // instead of being closed.
  if (!platform::ResolveHandleAs<VolumeSearch>(find)) return platform::fail(ERROR_INVALID_HANDLE);
  return CloseHandle(find);
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD buffer_length) {
  if (!mount_point || !volume_name) return platform::fail(ERROR_INVALID_PARAMETER);
  PollDeviceChanges();
  std::u16string mp = mount_point;
  // Every accepted form ends in a backslash, "C:" alone is rejected.
  if (mp.empty() || mp.back() != u'\\') return platform::fail(ERROR_INVALID_PARAMETER);
  std::u16string answer;
  if (mp.size() == 3 && is_letter(mp[0]) && mp[1] == u':') {
    auto v = volume_by_letter(mp[0]);
    if (!v) return platform::fail(ERROR_FILE_NOT_FOUND);
    answer = v->guid_path;
  } else if (is_volume_guid_path(mp, true)) {
    auto v = volume_by_guid(mp);
    if (!v) return platform::fail(ERROR_FILE_NOT_FOUND);
    answer = v->guid_path;
  } else {
    auto mounts = FolderMountPoints();
    auto it = mounts.find(platform::AsciiUpper(mp));
    if (it == mounts.end()) {
      // A folder on a mounted letter that is not a mount point, e.g. "C:\Data\" with C: present,
      // answers ERROR_NOT_A_REPARSE_POINT; anything else answers ERROR_FILE_NOT_FOUND.
      bool on_drive = mp.size() > 3 && is_letter(mp[0]) && mp[1] == u':' && mp[2] == u'\\' &&
                      (LetterMask() & (1u << (platform::AsciiUpper(mp[0]) - u'A')));
      return platform::fail(on_drive ? ERROR_NOT_A_REPARSE_POINT : ERROR_FILE_NOT_FOUND);
    }
    answer = it->second;
  }
  if (!copy_out(answer, volume_name, buffer_length)) return platform::fail(ERROR_FILENAME_EXCED_RANGE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetVolumeMountPointW(LPCWSTR mount_point, LPCWSTR volume_name) {
  if (!mount_point || !volume_name) return platform::fail(ERROR_INVALID_PARAMETER);
  std::u16string mp = mount_point;
  if (!is_volume_guid_path(volume_name, true)) return platform::fail(ERROR_INVALID_NAME);
  // The mount point must start with a drive root and end in a backslash; exactly "X:\" binds a
  // letter, a longer path adds a folder mount point.
  if (mp.size() < 3 || !is_letter(mp[0]) || mp[1] != u':' || mp[2] != u'\\' || mp.back() != u'\\')
    return platform::fail(ERROR_INVALID_PARAMETER);
  DWORD rc = mp.size() == 3 ? AssignLetter(mp[0], volume_name) : AddFolderMountPoint(mp, volume_name);
  if (rc != ERROR_SUCCESS) return platform::fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD QueryDosDeviceW(LPCWSTR device_name, LPWSTR target_path, DWORD max_chars) {
  EnsureMounted();
  std::vector<std::u16string> items;
  // The numbers of the current machine's disks, empty when no machine is open.
  auto disks = [] {
    std::vector<int> numbers;
    if (auto m = platform::machine::CurrentIfOpen())
      for (auto& d : m->disks()) numbers.push_back(d->number());
    return numbers;
  };
  if (!device_name) {
    DWORD mask = LetterMask();
    for (int i = 0; i < 26; ++i)
      if (mask & (1u << i)) items.push_back(std::u16string(1, static_cast<WCHAR>(u'A' + i)) + u":");
    for (int n : disks()) items.push_back(u"PhysicalDrive" + platform::to_utf16(std::to_string(n)));
    // Dropping the 4-character "\\?\" prefix and keeping 44 characters gives "Volume{...}" without
    // its closing backslash.
    for (auto& v : MountedVolumes()) items.push_back(v.guid_path.substr(4, 44));
  } else {
    std::u16string name = device_name;
    std::u16string key = platform::AsciiUpper(name);
    if (key.size() == 2 && is_letter(key[0]) && key[1] == u':') {
      if (auto v = volume_by_letter(key[0])) items.push_back(v->device_name);
      else if (auto h = host_drive(key[0]))
        items.push_back(u"\\Device\\HostDrive" + std::u16string(1, platform::AsciiUpper(key[0])));
    } else if (key.rfind(u"PHYSICALDRIVE", 0) == 0 && key.size() > 13 && key.size() <= 15 &&
               key.find_first_not_of(u"0123456789", 13) == std::u16string::npos) {
      // The name check allows one or two digits after the 13-character prefix, so the conversion
      // always succeeds; a number with no such disk adds nothing and ends in ERROR_FILE_NOT_FOUND.
      int n = std::stoi(platform::to_utf8(key.substr(13)));
      for (int have : disks())
        if (have == n) {
          std::string text = "\\Device\\Harddisk" + std::to_string(n) + "\\DR" + std::to_string(n);
          items.push_back(platform::to_utf16(text));
        }
    } else if (is_volume_guid_path(u"\\\\?\\" + name, false)) {
      if (auto v = volume_by_guid(u"\\\\?\\" + name)) items.push_back(v->device_name);
    }
    if (items.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
  }
  std::u16string list;
  for (auto& i : items) list += i + u'\0';
  // The list ends with two NULs and the returned count includes both. A short buffer answers 0
  // with ERROR_INSUFFICIENT_BUFFER rather than the size needed.
  list += u'\0';
  if (!target_path || max_chars < list.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target_path, list.data(), list.size() * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(list.size());
}

