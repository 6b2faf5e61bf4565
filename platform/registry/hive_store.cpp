/*
 * Backs a mounted hive with a hivex handle opened for writing. open() refuses a file that fails
 * check_tree, each edit sets modified_, and commit() is the only step that rewrites the host file.
 * Each key operation resolves its KeyPath from the root through find(), comparing names with
 * names_equal, so no node handle is kept between calls. Names, lists and data returned by hivex
 * are freed through CPtr and take_name. The HiveFileAccess slot holds the hooks that map a hive
 * path to a host file.
 */
#include "platform/registry/hive_store.h"

#include <fcntl.h>
#include <hivex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <unordered_set>

#include "platform/core/text.h"

namespace platform::registry {
namespace {

// Bounds of the check that runs when a hive is opened.
constexpr size_t kMaxCheckedKeys = size_t{1} << 22;

// Lets unique_ptr release the malloc'd names, lists and data that hivex returns.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;

// hivex passes value types through its enum, which holds only the common
// ones; any 32-bit type is carried as the enum's underlying integer.
using RawType = std::underlying_type_t<hive_type>;
// put_type and the casts to hive_type* rely on the enum and its integer having the same size.
static_assert(sizeof(RawType) == sizeof(hive_type));

// Copies the integer's bytes into the enum field, so a type outside the enum's named values
// reaches hivex unchanged.
void put_type(hive_set_value& v, DWORD type) {
  const RawType raw = static_cast<RawType>(type);
  std::memcpy(&v.t, &raw, sizeof raw);
}

// Takes ownership of a hivex string and frees it once it has been converted from UTF-8.
std::u16string take_name(char* raw) {
  CPtr<char> owned(raw);
  return platform::to_utf16(raw);
}

// Maps the errno left by hivex_open. ENOENT or ENOTDIR become ERROR_FILE_NOT_FOUND, EACCES or
// EPERM become ERROR_ACCESS_DENIED, and ENOMEM becomes ERROR_OUTOFMEMORY. Any other code, such as
// one for a malformed file, becomes ERROR_BADDB.
LONG code_for_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return ERROR_BADDB;
  }
}

// Walks every key once, reading names, subkey lists and value records, so a
// damaged hive is refused when it is loaded rather than half-way through an edit.
bool check_tree(hive_h* h, std::string& fault) {
  // depth counts levels below the root, which is at 0.
  struct Item {
    hive_node_h node;
    size_t depth;
  };
  // Uses an explicit stack instead of recursion, so a deep tree cannot exhaust the call stack.
  std::vector<Item> stack{{hivex_root(h), 0}};
  std::unordered_set<hive_node_h> seen;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    // A key reached a second time means a subkey list points back into the tree; without this
    // check the walk would never end.
    if (!seen.insert(item.node).second) {
      fault = "key record at offset " + std::to_string(item.node) + " is reached twice (cyclic key list)";
      return false;
    }
    // Caps the work at 1 << 22, that is 4,194,304 distinct keys.
    if (seen.size() > kMaxCheckedKeys) {
      fault = "more than " + std::to_string(kMaxCheckedKeys) + " keys";
      return false;
    }
    errno = 0;
    CPtr<char> name(hivex_node_name(h, item.node));
    if (!name) {
      fault = "key record at offset " + std::to_string(item.node) + ": unreadable name";
      return false;
    }
    CPtr<hive_value_h> values(hivex_node_values(h, item.node));
    if (!values) {
      fault = "key \"" + std::string(name.get()) + "\": unreadable value list";
      return false;
    }
    // Each value must have a readable name and type; its data is not read here.
    for (size_t i = 0; values.get()[i]; ++i) {
      RawType t;
      size_t len;
      CPtr<char> key(hivex_value_key(h, values.get()[i]));
      // The type is read into the raw integer, so types beyond the enum are accepted.
      if (!key || hivex_value_type(h, values.get()[i], reinterpret_cast<hive_type*>(&t), &len) != 0) {
        fault = "key \"" + std::string(name.get()) + "\": damaged value record";
        return false;
      }
    }
    CPtr<hive_node_h> children(hivex_node_children(h, item.node));
    if (!children) {
      fault = "key \"" + std::string(name.get()) + "\": unreadable subkey list";
      return false;
    }
    for (size_t i = 0; children.get()[i]; ++i) {
      // A key at depth 512 may exist but may not have children, which matches create_key's limit
      // of 512 names in a path.
      if (item.depth + 1 > kMaxKeyDepth) {
        fault = "keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels";
        return false;
      }
      // Children are pushed unchecked and are examined only when popped.
      stack.push_back({children.get()[i], item.depth + 1});
    }
  }
  return true;
}

// Opens the path read-only and fsyncs it; commit uses this on both the temporary hive file and its
// folder. A failed open counts as a failure.
bool sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A function-local static; while default-constructed, both of its hooks are empty.
HiveFileAccess& access_slot() {
  static HiveFileAccess access;
  return access;
}

}  // namespace

// There are three distinct failures: no regular file (ERROR_FILE_NOT_FOUND), hivex refusing the
// file (code from errno), or a failed tree check (ERROR_BADDB, with the handle closed). On success
// the store owns the handle.
std::unique_ptr<HiveStore> HiveStore::open(const std::string& host_path, LONG& code, std::string& message) {
  errno = 0;
  if (!std::filesystem::is_regular_file(host_path)) {
    code = ERROR_FILE_NOT_FOUND;
    message = host_path + ": no such hive file";
    return nullptr;
  }
  hive_h* h = hivex_open(host_path.c_str(), HIVEX_OPEN_WRITE);
  if (!h) {
    const int e = errno;
    code = code_for_errno(e);
    message = host_path + ": not a readable hive (" + std::strerror(e) + ")";
    return nullptr;
  }
  std::string fault;
  if (!check_tree(h, fault)) {
    hivex_close(h);
    code = ERROR_BADDB;
    message = host_path + ": damaged hive: " + fault;
    return nullptr;
  }
  code = ERROR_SUCCESS;
  return std::unique_ptr<HiveStore>(new HiveStore(h, host_path));
}

HiveStore::~HiveStore() { hivex_close(h_); }

// Nothing is written when no edit happened, so an unchanged hive leaves its file and written_
// untouched. Otherwise the hive goes to path_ + ".commit", is fsynced and renamed over the
// original. Any failure along the way removes the temporary file.
LONG HiveStore::commit() {
  if (!modified_) return ERROR_SUCCESS;
  const std::string temp = path_ + ".commit";
  if (hivex_commit(h_, temp.c_str(), 0) != 0 || !sync_file(temp) || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  // Syncing the folder makes the rename itself durable; its result is not checked, so commit still
  // reports success. A bare file name has an empty parent, hence ".".
  sync_file(std::filesystem::path(path_).parent_path().empty() ? std::string(".")
                                                                : std::filesystem::path(path_).parent_path().string());
  // modified_ is cleared only after a full write, so a failed commit can be retried with the same
  // edits.
  modified_ = false;
  written_ = true;
  return ERROR_SUCCESS;
}

// Each level lists the node's children and scans them in stored order for the first name equal
// under names_equal. An empty path gives the root.
LONG HiveStore::find(const KeyPath& path, size_t* out) {
  hive_node_h node = hivex_root(h_);
  for (const auto& part : path) {
    CPtr<hive_node_h> children(hivex_node_children(h_, node));
    if (!children) return ERROR_BADDB;
    hive_node_h match = 0;
    for (size_t i = 0; children.get()[i] && !match; ++i) {
      char* raw = hivex_node_name(h_, children.get()[i]);
      if (!raw) return ERROR_BADDB;
      if (names_equal(take_name(raw), part)) match = children.get()[i];
    }
    if (!match) return ERROR_FILE_NOT_FOUND;
    node = match;
  }
  *out = node;
  return ERROR_SUCCESS;
}

// The name is set before the data is read, so on ERROR_BADDB from the data read, out->name is
// already filled. len counts bytes, and the type is kept as the raw integer hivex reported.
LONG HiveStore::read_value(size_t value, RegValue* out) {
  char* key = hivex_value_key(h_, value);
  if (!key) return ERROR_BADDB;
  out->name = take_name(key);
  RawType t = 0;
  size_t len = 0;
  errno = 0;
  CPtr<char> data(hivex_value_value(h_, value, reinterpret_cast<hive_type*>(&t), &len));
  if (!data) return ERROR_BADDB;
  out->type = static_cast<DWORD>(t);
  out->data.assign(reinterpret_cast<const BYTE*>(data.get()), reinterpret_cast<const BYTE*>(data.get()) + len);
  return ERROR_SUCCESS;
}

LONG HiveStore::open_key(const KeyPath& path) {
  size_t node;
  return find(path, &node);
}

// Each depth re-resolves its prefix from the root, and once one level is created, every deeper
// prefix fails to resolve and is created too. Example: for A\B\C with only A present, B and C are
// added and *created is true; with all three present it is false.
LONG HiveStore::create_key(const KeyPath& path, bool* created) {
  if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  hive_node_h node = hivex_root(h_);
  bool last_created = false;
  for (size_t depth = 0; depth < path.size(); ++depth) {
    KeyPath prefix(path.begin(), path.begin() + static_cast<ptrdiff_t>(depth) + 1);
    size_t child = 0;
    const LONG rc = find(prefix, &child);
    if (rc == ERROR_SUCCESS) {
      node = child;
      last_created = false;
      continue;
    }
    if (rc != ERROR_FILE_NOT_FOUND) return rc;
    const std::string name = platform::to_utf8(path[depth]);
    // Set before the add, so a later commit writes any levels already added even if this add
    // fails.
    modified_ = true;
    node = hivex_node_add_child(h_, node, name.c_str());
    if (!node) return ERROR_CANTWRITE;
    last_created = true;
  }
  if (created) *created = last_created;
  return ERROR_SUCCESS;
}

// Indexes the subkeys in the order hivex lists them. A key missing from the hive is reported as
// ERROR_KEY_DELETED, while ERROR_BADDB passes through.
LONG HiveStore::subkey_at(const KeyPath& path, DWORD index, std::u16string* name) {
  size_t node;
  if (const LONG rc = find(path, &node)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  CPtr<hive_node_h> children(hivex_node_children(h_, node));
  if (!children) return ERROR_BADDB;
  for (DWORD i = 0; children.get()[i]; ++i) {
    if (i == index) {
      char* raw = hivex_node_name(h_, children.get()[i]);
      if (!raw) return ERROR_BADDB;
      *name = take_name(raw);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_NO_MORE_ITEMS;
}

// Uses the same lookup and error mapping as subkey_at, over the value list.
LONG HiveStore::value_at(const KeyPath& path, DWORD index, RegValue* value) {
  size_t node;
  if (const LONG rc = find(path, &node)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  CPtr<hive_value_h> values(hivex_node_values(h_, node));
  if (!values) return ERROR_BADDB;
  for (DWORD i = 0; values.get()[i]; ++i)
    if (i == index) return read_value(values.get()[i], value);
  return ERROR_NO_MORE_ITEMS;
}

// Compares each stored name with names_equal and reads the first match.
LONG HiveStore::get_value(const KeyPath& path, std::u16string_view name, RegValue* value) {
  size_t node;
  if (const LONG rc = find(path, &node)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  CPtr<hive_value_h> values(hivex_node_values(h_, node));
  if (!values) return ERROR_BADDB;
  for (size_t i = 0; values.get()[i]; ++i) {
    char* key = hivex_value_key(h_, values.get()[i]);
    if (!key) return ERROR_BADDB;
    if (names_equal(take_name(key), name)) return read_value(values.get()[i], value);
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG HiveStore::set_value(const KeyPath& path, const RegValue& value) {
  size_t node;
  if (const LONG rc = find(path, &node)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  // A value that exists keeps the name it was stored under.
  RegValue existing;
  // Looking the value up again by name finds any case variant already stored.
  const LONG found = get_value(path, value.name, &existing);
  if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) return found;
  std::string key = platform::to_utf8(found == ERROR_SUCCESS ? existing.name : value.name);
  // hive_set_value takes non-const pointers, so the key and data are local copies that outlive the
  // call.
  std::vector<BYTE> data = value.data;
  hive_set_value v{};
  v.key = key.data();
  put_type(v, value.type);
  v.len = data.size();
  v.value = reinterpret_cast<char*>(data.data());
  modified_ = true;
  return hivex_node_set_value(h_, node, &v, 0) == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Deletes by rewriting the key's whole value list. Every value is read through value_at, the first
// name match is dropped, and the rest are written back in their order with hivex_node_set_values.
LONG HiveStore::delete_value(const KeyPath& path, std::u16string_view name) {
  size_t node;
  if (const LONG rc = find(path, &node)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  std::vector<RegValue> kept;
  bool found = false;
  for (DWORD i = 0;; ++i) {
    RegValue v;
    const LONG rc = value_at(path, i, &v);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    if (!found && names_equal(v.name, name)) {
      found = true;
      continue;
    }
    kept.push_back(std::move(v));
  }
  if (!found) return ERROR_FILE_NOT_FOUND;
  std::vector<std::string> keys;
  // The reserve keeps keys from reallocating, so the key pointers stored in list stay valid. The
  // value pointers aim into kept, which lives until the call returns.
  keys.reserve(kept.size());
  std::vector<hive_set_value> list(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    keys.push_back(platform::to_utf8(kept[i].name));
    list[i].key = keys.back().data();
    put_type(list[i], kept[i].type);
    list[i].len = kept[i].data.size();
    list[i].value = reinterpret_cast<char*>(kept[i].data.data());
  }
  modified_ = true;
  return hivex_node_set_values(h_, node, list.size(), list.data(), 0) == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}


// Replaces both hooks at once. CurrentHiveFileAccess returns a reference to the same slot, so
// later calls see the new pair.
void SetHiveFileAccess(HiveFileAccess access) { access_slot() = std::move(access); }
const HiveFileAccess& CurrentHiveFileAccess() { return access_slot(); }

}  // namespace platform::registry
