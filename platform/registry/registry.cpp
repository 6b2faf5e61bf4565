// The Reg* calls: key handles, the root keys, and the dispatch of each key
// path to the live registry or to a loaded hive.
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/core/text.h"
#include "platform/registry/hive_privilege.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/live_registry.h"
#include "platform/registry/regedit_text.h"

namespace platform::registry {
namespace {

// ClassesRoot has no tree of its own; live_prefix maps it onto HKLM\SOFTWARE\Classes.
enum class Root { LocalMachine, CurrentUser, Users, ClassesRoot };

// The path is kept below the root, not below a store, so every call re-resolves it: a hive loaded
// after a handle was opened changes where that handle leads.
struct OpenKey {
  Root root;
  KeyPath path;  // below the root
  REGSAM access;
};

// name is the single key name below the root where the hive appears; hive_path is the path the
// caller gave, host_path the file that HiveStore opened.
struct Mount {
  Root root;  // LocalMachine or Users
  std::u16string name;
  std::u16string hive_path;
  std::string host_path;
  std::unique_ptr<HiveStore> store;
};

// One process-wide state, and every Reg* call here holds its mutex for its whole run.
struct State {
  std::recursive_mutex mutex;
  std::unique_ptr<LiveRegistry> live = std::make_unique<LiveRegistry>();
  std::unordered_map<uintptr_t, OpenKey> keys;
  // Handles climb by four from 0x1000, and ids are not handed out twice within the process.
  uintptr_t next_handle = 0x1000;
  std::vector<std::unique_ptr<Mount>> mounts;
  // When empty, every caller counts as holding the hive privileges.
  std::function<bool()> privilege_check;
  // The message that LastRegistryFault returns; it is replaced on each recorded failure and never
  // cleared.
  std::string fault;
};

// Built on first use and shared by all threads.
State& state() {
  static State s;
  return s;
}

// Where a key lives: the store, the path inside it, and the hive when it is one.
struct Target {
  KeyStore* store = nullptr;
  KeyPath path;
  Mount* mount = nullptr;
  // Keys that are not in the store but listed below this one: hives loaded
  // here, and the current control set link below HKLM\SYSTEM.
  std::vector<std::u16string> extra_names;
};

constexpr std::u16string_view kSystemName = u"SYSTEM";
constexpr std::u16string_view kCurrentControlSet = u"CurrentControlSet";

// HKLM\SYSTEM\CurrentControlSet is a link to the control set that
// HKLM\SYSTEM\Select "Current" names (ControlSet001 when unset).
std::u16string current_control_set(State& s) {
  // Current = 3 gives "ControlSet003". A missing value, a non-DWORD, a size other than four bytes,
  // 0 or anything above 999 gives "ControlSet001". Three digits and the terminator fit in digits.
  RegValue current;
  DWORD number = 1;
  if (s.live->get_value({std::u16string(kLocalMachineName), std::u16string(kSystemName), u"Select"}, u"Current",
                        &current) == ERROR_SUCCESS &&
      current.type == REG_DWORD && current.data.size() == 4) {
    const DWORD v = current.data[0] | (current.data[1] << 8) | (current.data[2] << 16) |
                    (static_cast<DWORD>(current.data[3]) << 24);
    if (v >= 1 && v <= 999) number = v;
  }
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(number));
  return u"ControlSet" + platform::to_utf16(digits);
}

KeyPath live_prefix(Root root) {
  switch (root) {
    case Root::LocalMachine:
      return {std::u16string(kLocalMachineName)};
    case Root::CurrentUser:
      return {std::u16string(kCurrentUserName)};
    case Root::Users:
      return {std::u16string(kUsersName)};
    case Root::ClassesRoot:
      return {std::u16string(kLocalMachineName), u"SOFTWARE", u"Classes"};
  }
  return {};
}

// The first mount whose root and name match the first two parts of the full path takes the call,
// with the rest as the path inside the hive: with "S-1" loaded under HKEY_USERS, HKU\S-1\Software
// goes to that hive as {Software}. Paths are compared in full, so HKCR paths go to a hive loaded
// at HKLM\SOFTWARE.
Target resolve(State& s, Root root, const KeyPath& path) {
  KeyPath full = live_prefix(root);
  full.insert(full.end(), path.begin(), path.end());
  Target t;
  for (auto& m : s.mounts) {
    const KeyPath top = live_prefix(m->root);
    if (full.size() >= 2 && names_equal(full[0], top[0]) && names_equal(full[1], m->name)) {
      t.store = m->store.get();
      t.path.assign(full.begin() + 2, full.end());
      t.mount = m.get();
      return t;
    }
    // At a root itself, the hives loaded there are listed as extra subkeys.
    if (full.size() == 1 && names_equal(full[0], top[0])) t.extra_names.push_back(m->name);
  }
  // Reached only when no hive took the path. HKLM\SYSTEM lists CurrentControlSet, and a path
  // through it is rewritten, so HKLM\SYSTEM\CurrentControlSet\X is read from
  // HKLM\SYSTEM\ControlSet001\X by default.
  if (full.size() >= 2 && names_equal(full[0], kLocalMachineName) && names_equal(full[1], kSystemName)) {
    if (full.size() == 2) {
      t.extra_names.emplace_back(kCurrentControlSet);
    } else if (names_equal(full[2], kCurrentControlSet)) {
      full[2] = current_control_set(s);
    }
  }
  // Sorted so that list_subkeys merges them in the same order as the store's names.
  std::sort(t.extra_names.begin(), t.extra_names.end(), name_less);
  t.store = s.live.get();
  t.path = std::move(full);
  return t;
}

bool predefined_root(HKEY h, Root* root) {
  if (h == HKEY_LOCAL_MACHINE) *root = Root::LocalMachine;
  else if (h == HKEY_CURRENT_USER) *root = Root::CurrentUser;
  else if (h == HKEY_USERS) *root = Root::Users;
  else if (h == HKEY_CLASSES_ROOT) *root = Root::ClassesRoot;
  else return false;
  return true;
}

// Predefined roots need no table entry and carry full access; an unknown handle gives
// ERROR_INVALID_HANDLE.
LONG lookup(State& s, HKEY h, OpenKey* out) {
  Root root;
  if (predefined_root(h, &root)) {
    *out = OpenKey{root, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = s.keys.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.keys.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Splits a subkey path. A trailing backslash is allowed; a leading one, an
// empty name between two backslashes or a line break in a name is not.
LONG split_path(LPCWSTR sub, KeyPath* out) {
  // A null or empty subkey yields an empty path, which means the parent key itself. "A\B\" gives
  // {A, B}; "\A" and "A\\B" give ERROR_BAD_PATHNAME.
  out->clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  std::u16string_view rest(sub);
  if (rest.front() == u'\\') return ERROR_BAD_PATHNAME;
  while (!rest.empty()) {
    const size_t slash = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, slash);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    // Key names are kept one per line in the registry file.
    if (part.find_first_of(u"\r\n") != std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
    out->emplace_back(part);
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (out->size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// A subkey named against an open key or a predefined root: the parent key,
// the full path below its root, and where that path is stored.
struct SubKey {
  OpenKey parent;
  KeyPath sub;
  KeyPath path;
  Target target;
};

LONG locate_sub_key(State& s, HKEY h, LPCWSTR sub_path, SubKey* out) {
  if (const LONG rc = lookup(s, h, &out->parent)) return rc;
  if (const LONG rc = split_path(sub_path, &out->sub)) return rc;
  out->path = out->parent.path;
  out->path.insert(out->path.end(), out->sub.begin(), out->sub.end());
  out->target = resolve(s, out->parent.root, out->path);
  return ERROR_SUCCESS;
}

// Stores a copy of the key record, so later changes to the caller's OpenKey do not reach the
// handle.
HKEY add_handle(State& s, OpenKey key) {
  const uintptr_t id = s.next_handle;
  s.next_handle += 4;
  s.keys.emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

REGSAM effective_access(REGSAM sam) {
  // MAXIMUM_ALLOWED grants full access, and the WOW64 view bits are dropped from the stored mask.
  if (sam & MAXIMUM_ALLOWED) return KEY_ALL_ACCESS;
  return sam & ~KEY_WOW64_RES;
}

// Opens hKey and resolves it; checks that the handle carries `needed`.
LONG target_of(State& s, HKEY h, REGSAM needed, OpenKey* key, Target* t) {
  // A needed mask of zero accepts any handle.
  if (const LONG rc = lookup(s, h, key)) return rc;
  if ((key->access & needed) != needed) return ERROR_ACCESS_DENIED;
  *t = resolve(s, key->root, key->path);
  return ERROR_SUCCESS;
}

// Subkey names below a target, hives loaded there included, in enumeration order.
LONG list_subkeys(Target& t, std::vector<std::u16string>* names) {
  // Names from the store and the extra names are stable-sorted together, and then equal names are
  // removed, so a stored key with the same name as a loaded hive or the control set link shows
  // once. The whole list is rebuilt on every call.
  names->clear();
  for (DWORD i = 0;; ++i) {
    std::u16string name;
    const LONG rc = t.store->subkey_at(t.path, i, &name);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    names->push_back(std::move(name));
  }
  names->insert(names->end(), t.extra_names.begin(), t.extra_names.end());
  std::stable_sort(names->begin(), names->end(), name_less);
  names->erase(std::unique(names->begin(), names->end(),
                           [](const std::u16string& a, const std::u16string& b) { return names_equal(a, b); }),
               names->end());
  return ERROR_SUCCESS;
}

LONG subkey_name_at(Target& t, DWORD index, std::u16string* name) {
  // With no extra names, the store's own order is used directly and no list is built.
  if (t.extra_names.empty()) return t.store->subkey_at(t.path, index, name);
  std::vector<std::u16string> names;
  if (const LONG rc = list_subkeys(t, &names)) return rc;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  *name = names[index];
  return ERROR_SUCCESS;
}

void note_fault(State& s) {
  // Only live-registry failures are copied; hive store errors are not recorded here.
  if (!s.live->last_error().empty()) s.fault = s.live->last_error();
}

// Hands a value's type and data to the caller: ERROR_MORE_DATA with the
// needed size when the buffer is short, the stored size otherwise.
LONG copy_value_out(const RegValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // With lpData null, only the type and size are reported, which is how callers ask for the size.
  // *lpcbData is read only when lpData is set, and the callers reject that case when lpcbData is
  // null.
  if (lpType) *lpType = v.type;
  const DWORD size = static_cast<DWORD>(v.data.size());
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, v.data.data(), size);
  }
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG copy_name(const std::u16string& name, LPWSTR buffer, LPDWORD count) {
  // The count is in characters and must leave room for the terminating zero: "abc" needs at least
  // 4, and with 3 the result is ERROR_MORE_DATA with the count set to 3.
  if (*count <= name.size()) {
    *count = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

// On failure the registry in use is kept, and the message is recorded as the last fault.
LONG OpenLiveRegistry(const std::string& host_path, std::string* message) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  LONG code = ERROR_SUCCESS;
  std::string why;
  auto live = LiveRegistry::open(host_path, code, why);
  if (!live) {
    s.fault = why;
    if (message) *message = why;
    return code;
  }
  s.live = std::move(live);
  return ERROR_SUCCESS;
}

void CloseLiveRegistry() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Open handles stay in the table and from now on resolve against the fresh in-memory registry;
  // loaded hives are not touched.
  s.live = std::make_unique<LiveRegistry>();
}

std::string LastRegistryFault() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.fault;
}

void SetHivePrivilegeCheck(std::function<bool()> holds_privileges) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.privilege_check = std::move(holds_privileges);
}

bool HoldsHivePrivileges() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The check runs under the state mutex, so it must not call back into these functions from
  // another thread.
  return !s.privilege_check || s.privilege_check();
}

}  // namespace platform::registry

using namespace platform::registry;

// The create-link option is refused, and the reserved, class and security arguments are ignored.
// KEY_CREATE_SUB_KEY is checked only when the key is missing, so opening an existing key through
// this call needs no right on the parent. Any open error other than not-found is returned as it
// is.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (dwOptions & REG_OPTION_CREATE_LINK) return ERROR_NOT_SUPPORTED;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  SubKey key;
  if (const LONG rc = locate_sub_key(s, hKey, lpSubKey, &key)) return rc;
  const OpenKey& parent = key.parent;
  Target& t = key.target;
  bool created = false;
  LONG rc = t.store->open_key(t.path);
  if (rc == ERROR_FILE_NOT_FOUND) {
    if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    rc = t.store->create_key(t.path, &created);
  }
  if (rc != ERROR_SUCCESS) {
    note_fault(s);
    return rc;
  }
  *phkResult = add_handle(s, OpenKey{parent.root, std::move(key.path), effective_access(samDesired)});
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  SubKey key;
  if (const LONG rc = locate_sub_key(s, hKey, lpSubKey, &key)) return rc;
  // No access right is checked on the parent handle when opening.
  if (const LONG rc = key.target.store->open_key(key.target.path)) {
    note_fault(s);
    return rc;
  }
  *phkResult = add_handle(s, OpenKey{key.parent.root, std::move(key.path), effective_access(samDesired)});
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Root root;
  // Closing a predefined root succeeds and changes nothing.
  if (predefined_root(hKey, &root)) return ERROR_SUCCESS;
  return s.keys.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY hKey) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  OpenKey key;
  Target t;
  // Flush asks for no access right, so any valid handle may flush.
  if (const LONG rc = target_of(s, hKey, 0, &key, &t)) return rc;
  const LONG rc = t.store->flush();
  if (rc != ERROR_SUCCESS) note_fault(s);
  return rc;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  OpenKey key;
  Target t;
  if (const LONG rc = target_of(s, hKey, KEY_QUERY_VALUE, &key, &t)) return rc;
  RegValue v;
  // A null value name selects the default value, whose name is empty.
  if (const LONG rc = t.store->get_value(t.path, lpValueName ? lpValueName : u"", &v)) {
    note_fault(s);
    return rc;
  }
  return copy_value_out(v, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // A null buffer is accepted only with a zero size, which stores empty data. Both checks on the
  // name run before the lock is taken.
  if (!lpData && cbData) return ERROR_NOACCESS;
  RegValue v;
  v.name = lpValueName ? lpValueName : u"";
  // Value names are kept one per line in the registry file.
  if (v.name.size() > REG_MAX_VALUE_NAME || v.name.find_first_of(u"\r\n") != std::u16string::npos)
    return ERROR_INVALID_PARAMETER;
  v.type = dwType;
  if (cbData) v.data.assign(lpData, lpData + cbData);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  OpenKey key;
  Target t;
  if (const LONG rc = target_of(s, hKey, KEY_SET_VALUE, &key, &t)) return rc;
  const LONG rc = t.store->set_value(t.path, v);
  if (rc != ERROR_SUCCESS) note_fault(s);
  return rc;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  OpenKey key;
  Target t;
  if (const LONG rc = target_of(s, hKey, KEY_SET_VALUE, &key, &t)) return rc;
  const LONG rc = t.store->delete_value(t.path, lpValueName ? lpValueName : u"");
  // A value that is not there is a normal answer, so it is not recorded as a fault.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) note_fault(s);
  return rc;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  OpenKey key;
  Target t;
  if (const LONG rc = target_of(s, hKey, KEY_ENUMERATE_SUB_KEYS, &key, &t)) return rc;
  std::u16string name;
  if (const LONG rc = subkey_name_at(t, dwIndex, &name)) {
    note_fault(s);
    return rc;
  }
  // A short name buffer returns ERROR_MORE_DATA without recording a fault. Class and last-write
  // time are always reported as empty and zero.
  if (const LONG rc = copy_name(name, lpName, lpcchName)) return rc;
  // Keys carry no class names.
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  // The buffer size goes in as the count, and the length written back is discarded.
  DWORD count = cchName;
  return RegEnumKeyExW(hKey, dwIndex, lpName, &count, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  OpenKey key;
  Target t;
  if (const LONG rc = target_of(s, hKey, KEY_QUERY_VALUE, &key, &t)) return rc;
  RegValue v;
  if (const LONG rc = t.store->value_at(t.path, dwIndex, &v)) {
    note_fault(s);
    return rc;
  }
  // The name is copied before the data, so a short name buffer leaves the data buffer untouched.
  if (const LONG rc = copy_name(v.name, lpValueName, lpcchValueName)) return rc;
  return copy_value_out(v, lpType, lpData, lpcbData);
}

LSTATUS RegLoadKeyW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpFile) {
  // Hives load only directly below HKEY_USERS or HKEY_LOCAL_MACHINE, as a single key name with no
  // backslash. The privilege check runs before the state lock, since it takes that lock itself.
  if (hKey != HKEY_USERS && hKey != HKEY_LOCAL_MACHINE) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey || !lpFile || !*lpFile) return ERROR_INVALID_PARAMETER;
  const std::u16string name(lpSubKey);
  if (name.size() > REG_MAX_KEY_NAME || name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
  if (!HoldsHivePrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Root root = hKey == HKEY_USERS ? Root::Users : Root::LocalMachine;
  const std::u16string file(lpFile);
  // The load is refused when the name is already loaded under that root, when the same hive file
  // is loaded anywhere, or when the live registry already has a key of that name.
  for (const auto& m : s.mounts) {
    if (m->root == root && names_equal(m->name, name)) return ERROR_ALREADY_EXISTS;
    if (names_equal(m->hive_path, file)) return ERROR_SHARING_VIOLATION;
  }
  KeyPath live_path = live_prefix(root);
  live_path.push_back(name);
  if (s.live->open_key(live_path) == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;

  const HiveFileAccess& access = CurrentHiveFileAccess();
  std::string host;
  // Without an open hook, the caller's path is used as the host path, converted to UTF-8.
  if (access.open) {
    if (const LONG rc = access.open(file, host)) {
      s.fault = platform::to_utf8(file) + ": hive file cannot be reached";
      return rc;
    }
  } else {
    host = platform::to_utf8(file);
  }
  LONG code = ERROR_SUCCESS;
  std::string why;
  auto store = HiveStore::open(host, code, why);
  if (!store) {
    s.fault = why;
    // A hive file that was reached but could not be opened is handed back as unchanged.
    if (access.close) access.close(file, host, false);
    return code;
  }
  auto mount = std::make_unique<Mount>();
  mount->root = root;
  mount->name = name;
  mount->hive_path = file;
  mount->host_path = host;
  mount->store = std::move(store);
  s.mounts.push_back(std::move(mount));
  return ERROR_SUCCESS;
}

LSTATUS RegUnLoadKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (hKey != HKEY_USERS && hKey != HKEY_LOCAL_MACHINE) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
  if (!HoldsHivePrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Root root = hKey == HKEY_USERS ? Root::Users : Root::LocalMachine;
  // The hive name is matched only under the root the caller named.
  auto it = std::find_if(s.mounts.begin(), s.mounts.end(),
                         [&](const auto& m) { return m->root == root && names_equal(m->name, lpSubKey); });
  if (it == s.mounts.end()) return ERROR_FILE_NOT_FOUND;
  Mount* mount = it->get();
  // Unloading is refused while any open handle resolves into this hive.
  for (const auto& [id, key] : s.keys)
    if (resolve(s, key.root, key.path).mount == mount) return ERROR_ACCESS_DENIED;
  // A flush may already have written the changes; the file layer must still copy them back.
  const bool changed = mount->store->is_modified() || mount->store->was_written();
  if (const LONG rc = mount->store->commit()) {
    // The hive stays loaded, so nothing of the changes is lost.
    s.fault = mount->host_path + ": hive cannot be written";
    return rc;
  }
  // After commit the mount leaves the list and its store is destroyed before the file layer gets
  // the file back. If that hand-back fails, the hive is already unloaded and only the fault is
  // recorded.
  std::unique_ptr<Mount> owned = std::move(*it);
  s.mounts.erase(it);
  owned->store.reset();
  const HiveFileAccess& access = CurrentHiveFileAccess();
  if (access.close) {
    if (const LONG rc = access.close(owned->hive_path, owned->host_path, changed)) {
      s.fault = owned->host_path + ": hive cannot be returned to " + platform::to_utf8(owned->hive_path);
      return rc;
    }
  }
  return ERROR_SUCCESS;
}
