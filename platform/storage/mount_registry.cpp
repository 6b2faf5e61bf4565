// The mount manager's registry values, kept through the Reg* calls on the
// live registry of the current machine.
#include <vector>

#include "platform/registry/live_registry.h"
#include "platform/registry/registry.h"
#include "platform/storage/mount_manager.h"

namespace platform::storage {

namespace {

// Both paths are relative to HKEY_LOCAL_MACHINE, which Key always opens them under.
constexpr const char16_t* kMountedDevices = u"SYSTEM\\MountedDevices";
constexpr const char16_t* kMountMgr = u"SYSTEM\\CurrentControlSet\\Services\\MountMgr";
// Programs read the disk list under both names of the control set.
constexpr const char16_t* kDiskEnumKeys[] = {u"SYSTEM\\CurrentControlSet\\Services\\disk\\Enum",
                                             u"SYSTEM\\ControlSet001\\Services\\disk\\Enum"};

// Owns one HKLM subkey handle for its scope and closes it when destroyed; copying is deleted so
// the handle is closed once. A failed open or create leaves it null, which operator bool reports,
// so each caller skips its work instead of using a bad handle.
class Key {
 public:
  // With `create` the key and any missing parents are made with full access (the writers need it);
  // otherwise an existing key is opened read-only.
  Key(const char16_t* path, bool create) {
    LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key_);
    // Cleared on failure so the destructor never closes a handle that a failed call may have left
    // behind.
    if (rc != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// Digits are ASCII, so widening each char gives the UTF-16 value name, e.g. 12 -> u"12".
std::u16string DecimalName(DWORD n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

namespace mount_registry {

void UseMachineRegistry(const std::string& host_path) {
  platform::registry::OpenLiveRegistry(host_path);  // a damaged file leaves the previous registry in use
}

// A missing key, a missing value, a non-DWORD type or a wrong size all answer false; only a
// REG_DWORD holding exactly 1 answers true, so a value of 2 leaves auto-mount on.
bool NoAutoMount() {
  Key key(kMountMgr, false);
  if (!key) return false;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key.get(), u"NoAutoMount", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    return false;
  return type == REG_DWORD && size == sizeof value && value == 1;
}

std::map<std::u16string, std::vector<uint8_t>> MountedDevices() {
  std::map<std::u16string, std::vector<uint8_t>> out;
  Key key(kMountedDevices, false);
  if (!key) return out;
  // Each index is read twice: the first call has no data buffer and only learns the data size, the
  // second fills a buffer of that size. An index that fails is skipped rather than ending the
  // loop.
  for (DWORD i = 0; i < 4096; ++i) {  // capped: the key is the user's to fill
    WCHAR name[512];
    DWORD name_len = 512, type = 0, size = 0;
    LONG rc = RegEnumValueW(key.get(), i, name, &name_len, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    std::vector<uint8_t> data(size);
    // The first call replaced name_len with the name's length, so it is reset to the buffer
    // capacity.
    name_len = 512;
    if (RegEnumValueW(key.get(), i, name, &name_len, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
    data.resize(size);
    // Values of other types are dropped, since a volume identifier is always binary.
    if (type == REG_BINARY) out[std::u16string(name, name_len)] = std::move(data);
  }
  return out;
}

void SetMountedDevice(const std::u16string& name, const std::vector<uint8_t>& data) {
  Key key(kMountedDevices, true);
  if (key) RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

// Writes the same list to both control-set keys.
void SetDiskEnum(const std::vector<std::u16string>& ids) {
  for (const char16_t* path : kDiskEnumKeys) {
    Key key(path, true);
    if (!key) continue;
    // Drop numbered values left from a longer list.
    for (DWORD i = static_cast<DWORD>(ids.size()); i < 1000; ++i) {
      std::u16string name = DecimalName(i);
      if (RegDeleteValueW(key.get(), name.c_str()) != ERROR_SUCCESS) break;
    }
    DWORD count = static_cast<DWORD>(ids.size());
    RegSetValueExW(key.get(), u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    // NextInstance is set to the same count as Count.
    RegSetValueExW(key.get(), u"NextInstance", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    for (size_t i = 0; i < ids.size(); ++i) {
      std::u16string name = DecimalName(static_cast<DWORD>(i));
      // The byte size counts the terminating NUL.
      RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(ids[i].c_str()),
                     static_cast<DWORD>((ids[i].size() + 1) * sizeof(WCHAR)));
    }
  }
}

}  // namespace mount_registry

}  // namespace platform::storage
