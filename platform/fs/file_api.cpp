/*
 * Implements the Win32 and native file calls over volume drivers. ResolveFileName turns a name
 * into a driver and a path on a volume, following junctions and symbolic links, and keeps the stat
 * it made so StatTarget need not ask again. CreateFileW gives registered namespace handlers, pipes
 * and devices the first turn, then open_file or open_stream_file apply the disposition, attribute
 * and sharing rules and hand out a handle on a FileObject. Calls that take a handle resolve it to
 * its FileObject and attach to its driver first. Path calls hold FsLock across resolving and
 * driver calls, and the shared Globals are read under it.
 */
#include "platform/fs/file_api.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/fs/extended_attributes.h"
#include "platform/fs/file_object.h"
#include "platform/fs/path_name.h"
#include "platform/fs/resolve.h"
#include "platform/fs/security_descriptor.h"
#include "platform/fs/volume_set.h"
#include "platform/storage/device.h"
#include "platform/fs/shell_folders.h"
#include "platform/fs/fat/short_name.h"

namespace platform::process {
// Defined by the process library when a program links it (see CreateFileW).
[[gnu::weak]] HANDLE OpenPipeClient(const std::u16string& name, DWORD access, DWORD share, DWORD disposition,
                                    DWORD flags);
}  // namespace platform::process

using platform::fail;
using namespace platform::fs;

namespace platform::fs {

namespace {

// The access asked of open handles, through SharingConflict, before an item is removed or renamed;
// it is also one of the two rights SetFileShortNameW accepts.
constexpr DWORD kDeleteAccess = 0x00010000;
// The attribute bits a caller may set. CreateFileW takes them from flags_and_attributes, and
// attribute setting, copies and moves mask with them, so bits such as FILE_ATTRIBUTE_DIRECTORY
// given by a caller never reach a driver.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Bounds redirections in ResolveFileName and in open_file's recursion, so a cycle of links ends in
// ERROR_PATH_NOT_FOUND instead of looping.
constexpr int kMaxReparseHops = 8;
// copy_data reads and writes at most this many bytes (1 MiB) per step.
constexpr size_t kCopyChunk = 1 << 20;
// The error GetVolumeInformationW sets when the label or file-system buffer cannot hold its text
// and NUL.
constexpr DWORD kErrorBadLength = 24;

// State shared by every call here; it is read and changed only under FsLock, apart from its
// creation in globals().
struct Globals {
  // Keys are folded with FoldCase so CreateFileW can match a folded name against them whatever
  // case the caller used.
  std::map<std::u16string, NamespaceHandler> handlers;  // prefix folded to upper case
  std::u16string current_directory = u"C:\\";
};

Globals& globals() {
  // Allocated once and never freed, so calls made while static objects of other units are
  // destroyed still find it.
  static auto* g = new Globals;
  return *g;
}

// Folds each UTF-16 unit separately; used for handler prefixes and the ":$DATA" stream type.
std::u16string fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// Copies `text` and a terminating NUL into a caller's buffer of `size`
// characters. Returns the length without the NUL when it fits, else the size
// needed including the NUL (the platform's convention).
DWORD copy_out(const std::u16string& text, LPWSTR buffer, DWORD size) {
  // Worked case: for "C:\" (3 units), a size of 3 returns 4, the size needed, and writes nothing;
  // a size of 4 copies the text with its NUL and returns 3. A null buffer also returns the needed
  // size.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

void to_filetime(uint64_t ticks, FILETIME* out) {
  // A null destination is skipped, so callers may pass optional outputs straight through.
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
uint64_t from_filetime(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

}  // namespace


namespace {
// The target of a junction or symbolic link as a name ParseName accepts, or
// empty when the data is not one of those or is malformed.
std::u16string reparse_target(const std::vector<uint8_t>& data, const std::u16string& link_parent) {
  // Returns empty when fewer than 16 bytes are given. A mount point's path buffer starts at byte
  // 16; a symbolic link has four more flag bytes before it, so it needs at least 20.
  if (data.size() < 16) return {};
  auto get16 = [&](size_t at) { return static_cast<size_t>(data[at] | (data[at + 1] << 8)); };
  // The tag is read little-endian from the first four bytes; the cast keeps the top byte's shift
  // from overflowing a signed int.
  uint32_t tag = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  size_t buffer_at = 16;
  bool relative = false;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if (data.size() < 20) return {};
    buffer_at = 20;
    // Bit 0 of the symbolic link's flags marks a target relative to the folder holding the link.
    relative = (data[16] & 1) != 0;
  } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return {};
  }
  // The substitute name's offset and byte length, counted from the path buffer.
  size_t off = get16(8), len = get16(10);
  // An odd byte length cannot hold whole UTF-16 units, and a name reaching past the data is
  // refused, so the copy below stays inside the vector.
  if (len % 2 || buffer_at + off + len > data.size()) return {};
  std::u16string target(len / 2, u'\0');
  std::memcpy(target.data(), data.data() + buffer_at + off, len);
  // Example: a relative target "sub" under a link in "C:\a" gives "C:\a\sub".
  if (relative) return link_parent + u"\\" + target;
  return target;
}


}  // namespace

// Each pass parses the current name, locates it on a volume, finds its driver and stats the path.
// When the path is missing, or its last part is a link and follow_last is set, the prefixes are
// searched from the shortest for a reparse point. The first one with a usable target becomes the
// new name, followed by the remaining components, and the loop starts again. On return, out holds
// the last name that was parsed, so callers see the target's name, not the link's.
DWORD ResolveFileName(const char16_t* text, Target* out, bool follow_last) {
  if (!text) return ERROR_INVALID_PARAMETER;
  std::u16string name(text);
  for (int hops = 0;; ++hops) {
    DWORD e = ParseName(name, globals().current_directory, &out->name);
    if (e) return e;
    // Pipes and devices are not file names here; CreateFileW handles those kinds before resolving.
    if (out->name.kind != NameKind::File) return ERROR_INVALID_NAME;
    if ((e = Locate(out->name, &out->where))) return e;
    out->driver = DriverFor(out->where.volume, &e);
    if (!out->driver) return e;
    // A junction or symbolic link inside the path leads elsewhere. Only a
    // name that does not resolve as it stands is looked at part by part.
    const VolumePath& path = out->where.path;
    // ERROR_INVALID_FUNCTION marks "not stat-ed" for StatTarget; the volume root (an empty path)
    // returns with that mark.
    out->stat_result = ERROR_INVALID_FUNCTION;
    if (path.empty()) return ERROR_SUCCESS;
    e = out->driver->stat(path, &out->info);
    out->stat_result = e;
    bool last_is_link =
        follow_last && e == ERROR_SUCCESS && (out->info.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // An item that exists and is not a link to follow, or any error other than a missing item,
    // ends the resolution; the stat's result stays in stat_result.
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && !last_is_link) return ERROR_SUCCESS;
    FileInfo info;
    std::u16string redirected;
    // The whole path was just asked: only a link at its end is asked again.
    const size_t deepest = last_is_link ? path.size() : path.size() - 1;
    for (size_t k = 1; k <= deepest && redirected.empty(); ++k) {
      VolumePath prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k));
      // A prefix that fails to stat, or is not a reparse point, is passed over; the loop stops at
      // the first link whose target is usable.
      if (out->driver->stat(prefix, &info) || !(info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      std::vector<uint8_t> data;
      if (out->driver->get_reparse_point(prefix, &data)) continue;
      ParsedName parent = out->name;
      // Example: a link at the first of three path components leaves two below it, so the link and
      // those two are cut from the parsed name, leaving the link's parent for a relative target.
      size_t below = path.size() - k;  // components after the link
      parent.components.resize(parent.components.size() - below - 1);
      std::u16string target = reparse_target(data, FullPathText(parent));
      if (target.empty()) continue;
      redirected = target;
      // Example: a link at a\b with target "D:\t", in the path a\b\c, gives "D:\t\c".
      for (size_t i = k; i < path.size(); ++i) redirected += u"\\" + path[i];
    }
    // With no link found, the original not-found result stays in stat_result for StatTarget to
    // report.
    if (redirected.empty()) return ERROR_SUCCESS;
    // The check comes only after a link is found, so the ninth redirect fails with
    // ERROR_PATH_NOT_FOUND.
    if (hops >= kMaxReparseHops) return ERROR_PATH_NOT_FOUND;
    name = redirected;
  }
}

// Reuses the stat ResolveFileName made and asks the driver only where none was made. *info is
// filled on success only.
DWORD StatTarget(Target& t, FileInfo* info) {
  if (t.stat_result == ERROR_INVALID_FUNCTION) return t.driver->stat(t.where.path, info);
  if (t.stat_result == ERROR_SUCCESS) *info = t.info;
  return t.stat_result;
}

// A prefix registered again replaces the handler it had, also when it differs only in case.
void RegisterNamespaceHandler(const std::u16string& prefix, NamespaceHandler handler) {
  std::lock_guard g(FsLock());
  globals().handlers[fold(prefix)] = std::move(handler);
}

std::u16string CurrentDirectory() {
  std::lock_guard g(FsLock());
  return globals().current_directory;
}

// *done is zeroed first, so every failure reports no bytes copied. A handle that does not resolve
// returns FALSE without an error of its own.
BOOL CopyFileRange(HANDLE from, uint64_t from_offset, HANDLE to, DWORD size, DWORD* done) {
  *done = 0;
  auto source = ResolveHandle(from);
  auto target = ResolveHandle(to);
  if (!source || !target) return FALSE;
  auto source_file = std::dynamic_pointer_cast<FileObject>(source);
  auto target_file = std::dynamic_pointer_cast<FileObject>(target);
  // A device or a pipe: the caller moves the bytes through its buffer.
  if (!source_file || !target_file) return fail(ERROR_NOT_SUPPORTED);
  return target_file->copy_from(*source_file, from_offset, size, done);
}

// *returned is zeroed first. The driver is looked up before anything else, so a missing volume
// fails with DriverFor's error.
BOOL QueryNtfsVolumeData(const std::u16string& volume_guid_path, void* out, DWORD out_size, DWORD* returned) {
  std::lock_guard g(FsLock());
  if (returned) *returned = 0;
  DWORD e = ERROR_SUCCESS;
  auto driver = DriverFor(to_utf8(volume_guid_path), &e);
  if (!driver) return fail(e);
  // Answer through a handle-less file object on the volume root.
  Location root;
  root.volume = to_utf8(volume_guid_path);
  // A FileObject made without a handle on the volume root, so the same io_control code that
  // answers handle requests answers here.
  auto object = std::make_shared<FileObject>(root, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, true);
  DWORD n = 0;
  BOOL ok = object->io_control(FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out, out_size, &n);
  if (returned) *returned = n;
  return ok;
}

namespace {

// The platform gives new names on the system volume an 8.3 alias when they
// are not 8.3 names themselves ("Program Files" -> "PROGRA~1"), as FAT does.
void add_short_name(const Target& t) {
  // Only names on the drive letter of the Windows folder get an alias; volume roots and other
  // roots get none.
  if (t.where.path.empty() || t.name.root != RootKind::DriveLetter) return;
  std::u16string windows = SpecialFolder(CSIDL_WINDOWS);
  if (windows.empty() || FoldCase(windows[0]) != t.name.letter) return;
  const std::u16string& name = t.where.path.back();
  // A name that PlanName finds fits an 8.3 entry by itself needs no alias.
  if (!fat::PlanName(name).needs_long_entries) return;
  VolumePath sibling(t.where.path.begin(), t.where.path.end() - 1);
  // One path is reused: its last component is overwritten with each candidate's text.
  sibling.push_back(u"");
  // A candidate counts as taken when a stat of its text in the same folder succeeds.
  auto taken = [&](const fat::ShortName& candidate) {
    sibling.back() = fat::ShortNameText(candidate);
    FileInfo info;
    return t.driver->stat(sibling, &info) == ERROR_SUCCESS;
  };
  fat::ShortName alias;
  // When no alias can be made, or setting it fails, the create that called this still succeeds.
  if (fat::GenerateShortName(name, taken, &alias)) t.driver->set_short_name(t.where.path, fat::ShortNameText(alias));
}

// Opens the file object's data and hands out its handle; the last error
// says whether an existing file was opened by a creating disposition.
HANDLE hand_out(const std::shared_ptr<FileObject>& object, bool exists, DWORD disposition) {
  // attach opens the item's data for the object; if it fails, the error becomes the last error and
  // no handle is made.
  std::shared_ptr<VolumeDriver> attached;
  if (DWORD e = object->attach(&attached)) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  TrackOpenFile(object);
  // Win32 reports success with ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS finds the
  // file already there.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return OpenHandle(object);
}

// The steps run in this order: resolve, stat, follow a final link, check the disposition, make the
// item exactly as spelled under POSIX semantics, open folders, then apply the disposition to
// files, create or truncate, and hand out the handle. hops counts links followed across the
// recursion.
HANDLE open_file(const std::u16string& text, DWORD access, DWORD share, DWORD disposition, DWORD flags, int hops) {
  Target t;
  if (DWORD e = ResolveFileName(text.c_str(), &t)) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  auto& d = *t.driver;
  FileInfo info;
  DWORD e = StatTarget(t, &info);
  bool exists = e == ERROR_SUCCESS;
  // Only a missing last part may go on to be created; a missing folder or any other error fails
  // here.
  if (!exists && e != ERROR_FILE_NOT_FOUND) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  // Only mount points and symbolic links are followed, and not when FILE_FLAG_OPEN_REPARSE_POINT
  // asks for the link itself; other reparse tags open the item as it is.
  if (exists && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(flags & FILE_FLAG_OPEN_REPARSE_POINT) &&
      (info.reparse_tag == IO_REPARSE_TAG_MOUNT_POINT || info.reparse_tag == IO_REPARSE_TAG_SYMLINK)) {
    // Follow the link to what it names.
    if (hops >= kMaxReparseHops) {
      fail(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<uint8_t> data;
    if ((e = d.get_reparse_point(t.where.path, &data))) {
      fail(e);
      return INVALID_HANDLE_VALUE;
    }
    ParsedName parent = t.name;
    // The link's own component is dropped, so a relative target joins the folder that holds the
    // link.
    if (!parent.components.empty()) parent.components.pop_back();
    std::u16string target = reparse_target(data, FullPathText(parent));
    if (target.empty()) {
      fail(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // The target is resolved from the start again, with every argument kept and one more hop
    // counted.
    return open_file(target, access, share, disposition, flags, hops + 1);
  }
  bool wants_write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  // The disposition is checked only after a link is followed, so the recursive call checks it on
  // the target.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // POSIX semantics: a call that creates means the name as it is spelled.
  // An item whose name differs from it only in case is another item where
  // the volume holds both (NTFS), and the name is made beside it; where the
  // volume takes both spellings as one name (FAT), the call goes on with
  // that item. With backup semantics and the directory attribute the item
  // made is a folder.
  const bool posix = (flags & FILE_FLAG_POSIX_SEMANTICS) != 0;
  // A folder is made only with POSIX semantics, backup semantics and the directory bit together,
  // and only for CREATE_NEW or OPEN_ALWAYS.
  const bool make_folder = posix && (flags & FILE_FLAG_BACKUP_SEMANTICS) && (flags & FILE_ATTRIBUTE_DIRECTORY);
  const bool creating = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if (make_folder && disposition != CREATE_NEW && disposition != OPEN_ALWAYS) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool made = false;
  // Example: asking for "readme.txt" where "README.TXT" exists calls create_exact. A volume that
  // holds both spellings makes a second item; one that takes them as one name answers that it
  // exists, and the call goes on with the existing item. No create is asked when the found item
  // has exactly this spelling, when the name is a root, or when it has a trailing separator.
  if (posix && creating && !t.where.path.empty() && !t.name.trailing_separator &&
      !(exists && info.name == t.where.path.back())) {
    e = d.create_exact(t.where.path, (flags & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE, make_folder);
    if (e == ERROR_SUCCESS) {
      made = true;
      if (!make_folder) add_short_name(t);
      // A new folder is looked at below; a new file is opened at once.
      if (make_folder && (e = d.stat(t.where.path, &info))) {
        fail(e);
        return INVALID_HANDLE_VALUE;
      }
      // Clearing exists makes the handle report ERROR_SUCCESS for the item just made.
      exists = false;
    } else if (!((e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) && exists)) {
      fail(e == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : e);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (make_folder) {
    if (!made && disposition == CREATE_NEW) {
      fail(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // An existing file under this spelling cannot be opened as the requested folder.
    if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      fail(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // A folder just made has no other handles, so only an existing one is checked for sharing.
    if (!made && SharingConflict(t.where, access, share)) {
      fail(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    // Folder objects are tracked and handed out without attach; hand_out, which attaches, is used
    // only for files.
    auto object = std::make_shared<FileObject>(t.where, access, share, flags, true);
    TrackOpenFile(object);
    SetLastError(made ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return OpenHandle(object);
  }
  // A file just made is opened at once; the disposition switch below does not apply to it.
  if (made) return hand_out(std::make_shared<FileObject>(t.where, access, share, flags, false), false, disposition);
  bool folder = exists && (info.attributes & FILE_ATTRIBUTE_DIRECTORY);
  // Folders and volume roots open only with backup semantics, and only through OPEN_EXISTING or
  // OPEN_ALWAYS; OPEN_ALWAYS reports ERROR_ALREADY_EXISTS.
  if (folder || t.where.path.empty()) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
      fail(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_NEW) {
      fail(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      fail(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (SharingConflict(t.where, access, share)) {
      fail(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FileObject>(t.where, access, share, flags, true);
    TrackOpenFile(object);
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return OpenHandle(object);
  }
  if (t.name.trailing_separator) {
    // A trailing separator names a folder: an existing file answers ERROR_INVALID_NAME, a missing
    // one ERROR_PATH_NOT_FOUND.
    fail(exists ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD requested = flags & kSettableAttributes;
  bool truncate = false, create = false;
  e = ERROR_SUCCESS;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) e = ERROR_FILE_EXISTS;
      create = true;
      break;
    case CREATE_ALWAYS:
      if (exists) {
        // Replacing a hidden or system file needs the caller to ask for those attributes.
        DWORD keep = info.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        // Example: an existing hidden file with CREATE_ALWAYS and only FILE_ATTRIBUTE_NORMAL gives
        // keep = HIDDEN, not in requested, so the call is refused; asking for
        // FILE_ATTRIBUTE_HIDDEN lets it replace the file.
        if ((info.attributes & FILE_ATTRIBUTE_READONLY) || (keep & ~requested)) e = ERROR_ACCESS_DENIED;
        truncate = true;
      } else {
        create = true;
      }
      break;
    case OPEN_EXISTING:
      if (!exists) e = ERROR_FILE_NOT_FOUND;
      break;
    case OPEN_ALWAYS:
      if (!exists) create = true;
      break;
    case TRUNCATE_EXISTING:
      if (!exists) e = ERROR_FILE_NOT_FOUND;
      else if (!wants_write) e = ERROR_INVALID_PARAMETER;
      truncate = true;
      break;
  }
  // A read-only file refuses a write open under every disposition.
  if (!e && exists && wants_write && (info.attributes & FILE_ATTRIBUTE_READONLY)) e = ERROR_ACCESS_DENIED;
  // Truncation counts as write access for sharing, so a handle that does not share writing blocks
  // CREATE_ALWAYS or TRUNCATE_EXISTING even when the caller asks only to read.
  if (!e && exists && SharingConflict(t.where, access | (truncate ? GENERIC_WRITE : 0), share))
    e = ERROR_SHARING_VIOLATION;
  if (!e && create && !exists) {
    e = d.create_file(t.where.path, requested | FILE_ATTRIBUTE_ARCHIVE);
    // A driver's ERROR_ALREADY_EXISTS is reported as ERROR_FILE_EXISTS; the alias is added only
    // after the file exists.
    if (e == ERROR_ALREADY_EXISTS) e = ERROR_FILE_EXISTS;
    if (!e) add_short_name(t);
  }
  if (e) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate) {
    // Truncating needs write access to the stream even when the caller asked only to read.
    std::unique_ptr<OpenFile> w;
    if (!(e = d.open(t.where.path, true, &w))) e = w->set_size(0);
    // The write open is closed before the attributes change and before the FileObject attaches its
    // own open.
    w.reset();
    // CREATE_ALWAYS replaces the attributes with the requested ones plus archive;
    // TRUNCATE_EXISTING keeps the old ones.
    if (!e && disposition == CREATE_ALWAYS) e = d.set_attributes(t.where.path, requested | FILE_ATTRIBUTE_ARCHIVE);
    if (e) {
      fail(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  return hand_out(std::make_shared<FileObject>(t.where, access, share, flags, false), exists, disposition);
}

// "file:stream" or "file:stream:$DATA" in the last component of a file name:
// the name of the file (or folder) and of its named data stream. False for a
// name without a stream ("file::$DATA" names the unnamed stream).
bool split_stream(const std::u16string& text, std::u16string* base, std::u16string* stream) {
  // Examples: "C:\d\f.txt:s" gives base "C:\d\f.txt" and stream "s"; "f:s:$DATA" gives "f" and
  // "s"; "f::$DATA" returns true with an empty stream, which open_stream_file opens as the file
  // itself; "f:s:other" and "f:" return false.
  const size_t last = text.find_last_of(u"\\/");
  const size_t component = last == std::u16string::npos ? 0 : last + 1;
  size_t colon = text.find(u':', component);
  // A drive's colon ("C:name") is not a stream's.
  if (colon == 1 && component == 0) colon = text.find(u':', 2);
  // A folder's stream follows its name, a root's its separator ("C:\\:name").
  if (colon == std::u16string::npos || colon == 0) return false;
  std::u16string name = text.substr(colon + 1);
  if (name.empty()) return false;  // "\\\\.\\C:" names a volume
  const size_t type = name.find(u':');
  if (type != std::u16string::npos) {
    // The type is compared folded, so ":$data" is taken too; any other type leaves the name
    // unsplit.
    if (fold(name.substr(type)) != fold(u":$DATA")) return false;
    name.resize(type);
  }
  *base = text.substr(0, colon);
  *stream = name;
  return true;
}

// Opens the named data stream `stream` of the existing file or folder `base`.
HANDLE open_stream_file(const std::u16string& base, const std::u16string& stream, DWORD access, DWORD share,
                        DWORD disposition, DWORD flags) {
  Target t;
  FileInfo info;
  // follow_last is set, so a stream on a link goes to the link's target; the base must exist.
  DWORD e = ResolveFileName(base.c_str(), &t, true);
  if (!e) e = StatTarget(t, &info);
  if (e) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  if (stream.empty()) {  // "file::$DATA"
    return open_file(base, access, share, disposition, flags, 0);
  }
  std::vector<StreamInfo> streams;
  if ((e = t.driver->list_streams(t.where.path, &streams))) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  bool exists = false;
  // Stream names are compared without regard to case.
  for (const StreamInfo& s : streams) exists = exists || EqualNoCase(s.name, stream);
  const bool wants_write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  if (disposition == CREATE_NEW && exists) e = ERROR_FILE_EXISTS;
  if ((disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) && !exists) e = ERROR_FILE_NOT_FOUND;
  // Set last, so an out-of-range disposition always ends as ERROR_INVALID_PARAMETER, whatever
  // earlier checks chose.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) e = ERROR_INVALID_PARAMETER;
  if (!e && wants_write && (info.attributes & FILE_ATTRIBUTE_READONLY)) e = ERROR_ACCESS_DENIED;
  const bool create = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  std::unique_ptr<OpenFile> opened;
  if (!e) e = t.driver->open_stream(t.where.path, stream, wants_write, create, &opened);
  // An existing stream is truncated through a second write open; opened may still hold the first.
  if (!e && exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    std::unique_ptr<OpenFile> w;
    if (!(e = t.driver->open_stream(t.where.path, stream, true, false, &w))) e = w->set_size(0);
  }
  if (e) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  // The opens above only made or checked the stream; the FileObject opens the stream by name for
  // itself.
  opened.reset();
  return hand_out(std::make_shared<FileObject>(t.where, access, share, flags, false, stream), exists, disposition);
}

// Stats a name; *exists false (and ERROR_SUCCESS) when only the last part is missing.
DWORD stat_name(LPCWSTR text, Target* t, FileInfo* info) {
  // Returns ResolveFileName's error, or else the stat's, which is ERROR_FILE_NOT_FOUND when only
  // the last part is missing.
  DWORD e = ResolveFileName(text, t);
  if (e) return e;
  return StatTarget(*t, info);
}

BOOL copy_data(VolumeDriver& from_driver, const VolumePath& from, VolumeDriver& to_driver, const VolumePath& to) {
  std::unique_ptr<OpenFile> src, dst;
  if (DWORD e = from_driver.open(from, false, &src)) return fail(e);
  if (DWORD e = to_driver.open(to, true, &dst)) return fail(e);
  // The destination is emptied first, so a shorter source leaves nothing of its old bytes.
  if (DWORD e = dst->set_size(0)) return fail(e);
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t size = src->size();
  for (uint64_t pos = 0; pos < size;) {
    size_t n = 0;
    if (DWORD e = src->read(pos, buffer.data(), std::min<uint64_t>(buffer.size(), size - pos), &n)) return fail(e);
    // A zero-length read ends the copy early, leaving the destination as long as what was read.
    if (!n) break;
    if (DWORD e = dst->write(pos, buffer.data(), n)) return fail(e);
    pos += n;
  }
  // write_back has the destination's driver write out what it holds for the file before the copy
  // counts as done.
  if (DWORD e = dst->write_back()) return fail(e);
  return TRUE;
}

bool inside(const Location& a, const Location& folder) {
  // Example: C:\x\y is inside C:\x; C:\x is not inside itself, since it must be strictly longer.
  if (a.volume != folder.volume || a.path.size() <= folder.path.size()) return false;
  for (size_t i = 0; i < folder.path.size(); ++i)
    if (!EqualNoCase(a.path[i], folder.path[i])) return false;
  return true;
}

bool same_location(const Location& a, const Location& b) {
  // The same item when the volumes match and each component is equal without regard to case.
  if (a.volume != b.volume || a.path.size() != b.path.size()) return false;
  for (size_t i = 0; i < a.path.size(); ++i)
    if (!EqualNoCase(a.path[i], b.path[i])) return false;
  return true;
}

}  // namespace

}  // namespace platform::fs

// ---- Win32 calls ---------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  if (!name) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string text(name);
  NamespaceHandler handler;
  {
    std::lock_guard g(FsLock());
    // Every key that is a prefix of the name is a prefix of the others, and in the map's order a
    // shorter key sorts first, so the longest matching prefix is the one that stays in handler.
    std::u16string folded = fold(text);
    for (auto& [prefix, h] : globals().handlers)
      if (folded.rfind(prefix, 0) == 0) handler = h;
  }
  // Handlers run outside the file lock: a pipe open may wait for its server.
  if (handler) return handler(text, access, share, disposition, flags_and_attributes);
  // A named stream of a file ("file:stream"): the name is the file's.
  std::u16string base, stream;
  // The stream is split off before parsing, so only the file part is parsed as a name.
  const bool named_stream = split_stream(text, &base, &stream);
  ParsedName parsed;
  // CurrentDirectory takes FsLock itself, so it is called before this function takes the lock.
  DWORD e = ParseName(named_stream ? base : text, CurrentDirectory(), &parsed);
  if (e) {
    fail(e);
    return INVALID_HANDLE_VALUE;
  }
  if (parsed.kind == NameKind::Pipe) {
    // Without a registered handler, the process library's pipe client, when
    // the program carries it (it lives above this layer, so it is only looked
    // for, never pulled in).
    if (&platform::process::OpenPipeClient) {
      return platform::process::OpenPipeClient(text, access, share, disposition, flags_and_attributes);
    }
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (parsed.kind == NameKind::Device) {
    HANDLE device = INVALID_HANDLE_VALUE;
    auto r = platform::storage::OpenDevice(text, access, share, disposition, flags_and_attributes, &device);
    // Only a name no device answers is mapped to ERROR_FILE_NOT_FOUND; other failures keep the
    // error OpenDevice set.
    if (r == platform::storage::DeviceOpenResult::NotADevice) fail(ERROR_FILE_NOT_FOUND);
    return r == platform::storage::DeviceOpenResult::Opened ? device : INVALID_HANDLE_VALUE;
  }
  std::lock_guard g(FsLock());
  if (named_stream) return open_stream_file(base, stream, access, share, disposition, flags_and_attributes);
  return open_file(text, access, share, disposition, flags_and_attributes, 0);
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  std::lock_guard g(FsLock());
  Target t;
  if (DWORD e = ResolveFileName(name, &t)) return fail(e);
  // The volume root cannot be made.
  if (t.where.path.empty()) return fail(ERROR_ACCESS_DENIED);
  DWORD e = t.driver->create_folder(t.where.path);
  // Win32 reports an existing folder or file here as ERROR_ALREADY_EXISTS.
  if (e == ERROR_FILE_EXISTS) e = ERROR_ALREADY_EXISTS;
  if (!e) add_short_name(t);
  return e ? fail(e) : TRUE;
}

namespace {

// Removes the item `t` names, unless a handle open on it does not share
// deletion.
BOOL remove_unshared(const Target& t) {
  // Asking kDeleteAccess with every share flag conflicts only with open handles that do not share
  // deletion.
  if (SharingConflict(t.where, kDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return fail(ERROR_SHARING_VIOLATION);
  DWORD e = t.driver->remove(t.where.path);
  return e ? fail(e) : TRUE;
}

}  // namespace

BOOL RemoveDirectoryW(LPCWSTR name) {
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  if (t.where.path.empty()) return fail(ERROR_ACCESS_DENIED);
  // Removing a file through this call fails with ERROR_DIRECTORY; whether the folder is empty is
  // left to the driver's remove.
  if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_DIRECTORY);
  if (info.attributes & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
  return remove_unshared(t);
}

BOOL DeleteFileW(LPCWSTR name) {
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  // Folders, read-only files and volume roots are refused with ERROR_ACCESS_DENIED.
  if (info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY) || t.where.path.empty())
    return fail(ERROR_ACCESS_DENIED);
  return remove_unshared(t);
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::lock_guard g(FsLock());
  Target a, b;
  FileInfo info;
  if (DWORD e = stat_name(from, &a, &info)) return fail(e);
  if (DWORD e = ResolveFileName(to, &b)) return fail(e);
  if (a.where.path.empty() || b.where.path.empty()) return fail(ERROR_ACCESS_DENIED);
  const DWORD all_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The source counts as held when a handle on it does not share deletion.
  if (SharingConflict(a.where, kDeleteAccess, all_share)) return fail(ERROR_SHARING_VIOLATION);
  bool folder = info.attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A folder moved into itself or below itself is refused.
  if (folder && inside(b.where, a.where)) return fail(ERROR_SHARING_VIOLATION);
  FileInfo existing;
  // A move onto the same item, such as "a.txt" to "A.TXT", skips the existing-target check and
  // renames in place.
  bool same = same_location(a.where, b.where);
  if (!same && b.driver->stat(b.where.path, &existing) == ERROR_SUCCESS) {
    // An existing target is replaced only with MOVEFILE_REPLACE_EXISTING, and never when it or the
    // source is a folder.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) || (existing.attributes & FILE_ATTRIBUTE_DIRECTORY) || folder)
      return fail(ERROR_ALREADY_EXISTS);
    if (existing.attributes & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
    if (SharingConflict(b.where, kDeleteAccess, all_share)) return fail(ERROR_SHARING_VIOLATION);
    // The target is removed before the rename or copy that takes its name.
    if (DWORD e = b.driver->remove(b.where.path)) return fail(e);
  }
  if (a.where.volume == b.where.volume) {
    DWORD e = a.driver->rename(a.where.path, b.where.path);
    return e ? fail(e) : TRUE;
  }
  // Another volume: copy the file, then remove the original.
  if (folder || !(flags & MOVEFILE_COPY_ALLOWED)) return fail(ERROR_NOT_SAME_DEVICE);
  if (DWORD e = b.driver->create_file(b.where.path, info.attributes & kSettableAttributes)) return fail(e);
  if (!copy_data(*a.driver, a.where.path, *b.driver, b.where.path)) {
    DWORD e = GetLastError();
    // The partial copy is removed, and the copy's own error is what the caller sees.
    b.driver->remove(b.where.path);
    return fail(e);
  }
  // The times and attributes are set without their results checked; only removing the original
  // decides the result.
  b.driver->set_times(b.where.path, &info.creation_time, &info.last_access_time, &info.last_write_time);
  b.driver->set_attributes(b.where.path, info.attributes & kSettableAttributes);
  DWORD e = a.driver->remove(a.where.path);
  return e ? fail(e) : TRUE;
}

BOOL CreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES) {
  std::lock_guard g(FsLock());
  Target a, b;
  FileInfo info;
  if (DWORD e = stat_name(existing, &a, &info)) return fail(e);
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = ResolveFileName(link, &b)) return fail(e);
  if (b.where.path.empty()) return fail(ERROR_ACCESS_DENIED);
  // A hard link must stay on the volume of the file it names; folders cannot be linked.
  if (a.where.volume != b.where.volume) return fail(ERROR_NOT_SAME_DEVICE);
  DWORD e = a.driver->create_link(a.where.path, b.where.path);
  return e ? fail(e) : TRUE;
}

// Without MOVEFILE_REPLACE_EXISTING, an existing target makes MoveFileW fail.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  std::lock_guard g(FsLock());
  Target a, b;
  FileInfo info;
  if (DWORD e = stat_name(from, &a, &info)) return fail(e);
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = ResolveFileName(to, &b)) return fail(e);
  // Copying a file onto itself is refused.
  if (same_location(a.where, b.where)) return fail(ERROR_SHARING_VIOLATION);
  // The source may not be held by a handle that does not share reading.
  if (SharingConflict(a.where, GENERIC_READ, FILE_SHARE_READ)) return fail(ERROR_SHARING_VIOLATION);
  FileInfo existing;
  DWORD e = b.driver->stat(b.where.path, &existing);
  if (e == ERROR_SUCCESS) {
    if (fail_if_exists) return fail(ERROR_FILE_EXISTS);
    if (existing.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return fail(ERROR_ACCESS_DENIED);
    if (SharingConflict(b.where, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE))
      return fail(ERROR_SHARING_VIOLATION);
  } else if (e == ERROR_FILE_NOT_FOUND) {
    // A missing target is made with no attributes; the source's attributes are applied after the
    // copy.
    if ((e = b.driver->create_file(b.where.path, 0))) return fail(e);
  } else {
    return fail(e);
  }
  if (!copy_data(*a.driver, a.where.path, *b.driver, b.where.path)) return FALSE;
  // The copy keeps the original's last-write time and attributes, and is marked for archiving.
  b.driver->set_times(b.where.path, nullptr, nullptr, &info.last_write_time);
  if ((e = b.driver->set_attributes(b.where.path, (info.attributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE)))
    return fail(e);
  return TRUE;
}

namespace {

// The mapping used by the native calls; an unlisted error becomes STATUS_UNSUCCESSFUL.
// NtSetInformationFile maps ERROR_NOT_SUPPORTED itself before falling back here.
NTSTATUS status_of(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_INVALID_HANDLE: return STATUS_INVALID_HANDLE;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    case ERROR_NOT_SUPPORTED: return STATUS_EAS_NOT_SUPPORTED;
    case ERROR_WRITE_PROTECT: return STATUS_MEDIA_WRITE_PROTECTED;
    case ERROR_DISK_FULL: return STATUS_DISK_FULL;
    case ERROR_INVALID_DATA: return STATUS_EA_LIST_INCONSISTENT;
    case ERROR_INVALID_PARAMETER: return STATUS_INVALID_PARAMETER;
    default: return STATUS_UNSUCCESSFUL;
  }
}

// The open item behind `file` and its driver.
DWORD item_of(HANDLE file, std::shared_ptr<FileObject>* object, std::shared_ptr<VolumeDriver>* driver) {
  *object = platform::ResolveHandleAs<FileObject>(file);
  if (!*object) return ERROR_INVALID_HANDLE;
  // The object is set even when attach fails, and attach's error is returned.
  return (*object)->attach(driver);
}

// A null status block is allowed; the status is returned in either case.
NTSTATUS finish(IO_STATUS_BLOCK* status, NTSTATUS result, ULONG_PTR information) {
  if (status) {
    status->Status = result;
    status->Information = information;
  }
  return result;
}

}  // namespace

NTSTATUS NtQueryEaFile(HANDLE file, IO_STATUS_BLOCK* status, PVOID buffer, ULONG length, BOOLEAN return_single_entry,
                       PVOID ea_list, ULONG ea_list_length, ULONG* ea_index, BOOLEAN restart_scan) {
  // Only a whole-list query is served: restart_scan set, no single entry, no name list and no
  // index.
  if (!buffer || return_single_entry || ea_list || ea_list_length || ea_index || !restart_scan)
    return finish(status, STATUS_INVALID_PARAMETER, 0);
  std::lock_guard g(FsLock());
  std::shared_ptr<FileObject> object;
  std::shared_ptr<VolumeDriver> d;
  if (DWORD e = item_of(file, &object, &d)) return finish(status, status_of(e), 0);
  std::vector<ExtendedAttribute> attributes;
  if (DWORD e = d->get_extended_attributes(object->where().path, &attributes)) return finish(status, status_of(e), 0);
  if (attributes.empty()) return finish(status, STATUS_NO_EAS_ON_FILE, 0);
  const std::vector<uint8_t> packed = PackExtendedAttributes(attributes, EaPacking::Query);
  // A buffer too small for the whole list gets nothing, with Information 0.
  if (packed.size() > length) return finish(status, STATUS_BUFFER_OVERFLOW, 0);
  std::memcpy(buffer, packed.data(), packed.size());
  return finish(status, STATUS_SUCCESS, packed.size());
}

NTSTATUS NtSetEaFile(HANDLE file, IO_STATUS_BLOCK* status, PVOID buffer, ULONG length) {
  if (!buffer || length == 0) return finish(status, STATUS_INVALID_PARAMETER, 0);
  std::vector<ExtendedAttribute> given;
  // The caller's list is parsed before the lock is taken; a malformed list changes nothing.
  if (ParseExtendedAttributes(static_cast<const uint8_t*>(buffer), length, EaPacking::Query, &given))
    return finish(status, STATUS_EA_LIST_INCONSISTENT, 0);
  std::lock_guard g(FsLock());
  std::shared_ptr<FileObject> object;
  std::shared_ptr<VolumeDriver> d;
  if (DWORD e = item_of(file, &object, &d)) return finish(status, status_of(e), 0);
  if (!object->can_write()) return finish(status, STATUS_ACCESS_DENIED, 0);
  std::vector<ExtendedAttribute> merged;
  if (DWORD e = d->get_extended_attributes(object->where().path, &merged)) return finish(status, status_of(e), 0);
  // EA names compare without regard to case.
  auto same_name = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  // Example: stored {A=1, B=2} and given {a with no value, C=3} give {B=2, C=3}; a given name
  // replaces every stored one that matches it, and an empty value deletes it.
  for (const ExtendedAttribute& a : given) {
    std::erase_if(merged, [&](const ExtendedAttribute& m) { return same_name(m.name, a.name); });
    if (!a.value.empty()) merged.push_back(a);
  }
  // The whole merged list is written back in one call.
  if (DWORD e = d->set_extended_attributes(object->where().path, merged)) return finish(status, status_of(e), 0);
  return finish(status, STATUS_SUCCESS, 0);
}

NTSTATUS NtSetInformationFile(HANDLE file, IO_STATUS_BLOCK* status, PVOID information, ULONG length,
                              FILE_INFORMATION_CLASS information_class) {
  constexpr ULONG kNameAt = offsetof(FILE_LINK_INFORMATION, FileName);
  // Only FileLinkInformation is served, and the buffer must reach the name field.
  if (information_class != FileLinkInformation || !information || length < kNameAt)
    return finish(status, STATUS_INVALID_PARAMETER, 0);
  const auto* link = static_cast<const FILE_LINK_INFORMATION*>(information);
  // The subtraction cannot wrap, since length was checked against kNameAt above. Replacing an
  // existing item and names relative to a root handle are refused.
  if (link->ReplaceIfExists || link->RootDirectory || link->FileNameLength % 2 ||
      link->FileNameLength > length - kNameAt)
    return finish(status, STATUS_INVALID_PARAMETER, 0);
  // The native "\??\" prefix names what the "\\?\" prefix names.
  std::u16string name(link->FileName, link->FileNameLength / 2);
  if (name.size() < 5 || name.compare(0, 4, u"\\??\\") != 0) return finish(status, STATUS_INVALID_PARAMETER, 0);
  name.replace(0, 4, u"\\\\?\\");
  std::lock_guard g(FsLock());
  std::shared_ptr<FileObject> object;
  std::shared_ptr<VolumeDriver> d;
  if (DWORD e = item_of(file, &object, &d)) return finish(status, status_of(e), 0);
  // A folder cannot be given a hard link.
  if (object->is_directory()) return finish(status, STATUS_ACCESS_DENIED, 0);
  Target t;
  if (DWORD e = ResolveFileName(name.c_str(), &t)) return finish(status, status_of(e), 0);
  if (t.where.path.empty()) return finish(status, STATUS_ACCESS_DENIED, 0);
  if (t.where.volume != object->where().volume) return finish(status, STATUS_NOT_SAME_DEVICE, 0);
  // A handle opened with POSIX semantics links the name exactly as spelled.
  const bool exact = (object->flags() & FILE_FLAG_POSIX_SEMANTICS) != 0;
  const DWORD e = exact ? d->create_link_exact(object->where().path, t.where.path)
                        : d->create_link(object->where().path, t.where.path);
  switch (e) {
    case ERROR_SUCCESS: return finish(status, STATUS_SUCCESS, 0);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return finish(status, STATUS_OBJECT_NAME_COLLISION, 0);
    case ERROR_NOT_SUPPORTED: return finish(status, STATUS_NOT_SUPPORTED, 0);
    default: return finish(status, status_of(e), 0);
  }
}

DWORD GetFileAttributesW(LPCWSTR name) {
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.attributes;
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
  // Only GetFileExInfoStandard is served.
  if (level != GetFileExInfoStandard || !out) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out);
  data->dwFileAttributes = info.attributes;
  to_filetime(info.creation_time, &data->ftCreationTime);
  to_filetime(info.last_access_time, &data->ftLastAccessTime);
  to_filetime(info.last_write_time, &data->ftLastWriteTime);
  data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(info.size);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  // Bits outside kSettableAttributes are dropped without error; FILE_ATTRIBUTE_DIRECTORY given
  // here changes nothing.
  DWORD e = t.driver->set_attributes(t.where.path, attributes & kSettableAttributes);
  return e ? fail(e) : TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  std::lock_guard g(FsLock());
  auto object = platform::ResolveHandleAs<FileObject>(file);
  if (!object) return FALSE;
  // Either write access or FILE_WRITE_ATTRIBUTES on the handle allows the change.
  if (!object->can_write() && !(object->access() & FILE_WRITE_ATTRIBUTES)) return fail(ERROR_ACCESS_DENIED);
  std::shared_ptr<VolumeDriver> d;
  if (DWORD e = object->attach(&d)) return fail(e);
  // A null pointer or a zero time leaves that time as it is.
  uint64_t c = creation ? from_filetime(*creation) : 0, a = last_access ? from_filetime(*last_access) : 0,
           w = last_write ? from_filetime(*last_write) : 0;
  DWORD e = d->set_times(object->where().path, c ? &c : nullptr, a ? &a : nullptr, w ? &w : nullptr);
  return e ? fail(e) : TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* out) {
  if (!out) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard g(FsLock());
  auto object = platform::ResolveHandleAs<FileObject>(file);
  if (!object) return FALSE;
  std::shared_ptr<VolumeDriver> d;
  if (DWORD e = object->attach(&d)) return fail(e);
  FileInfo info;
  DWORD serial = 0;
  if (DWORD e = d->stat(object->where().path, &info)) return fail(e);
  if (DWORD e = d->volume_serial(&serial)) return fail(e);
  out->dwFileAttributes = info.attributes;
  to_filetime(info.creation_time, &out->ftCreationTime);
  to_filetime(info.last_access_time, &out->ftLastAccessTime);
  to_filetime(info.last_write_time, &out->ftLastWriteTime);
  out->dwVolumeSerialNumber = serial;
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size);
  // A driver that reports no link count gives 1, since the handle names at least one.
  out->nNumberOfLinks = info.link_count ? info.link_count : 1;
  out->nFileIndexHigh = static_cast<DWORD>(info.file_id >> 32);
  out->nFileIndexLow = static_cast<DWORD>(info.file_id);
  return TRUE;
}

BOOL SetFileShortNameW(HANDLE file, LPCWSTR short_name) {
  if (!short_name) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard g(FsLock());
  auto object = platform::ResolveHandleAs<FileObject>(file);
  if (!object) return FALSE;
  // The handle must carry kDeleteAccess or GENERIC_ALL.
  if (!(object->access() & (kDeleteAccess | GENERIC_ALL))) return fail(ERROR_ACCESS_DENIED);
  std::u16string name(short_name);
  // An 8.3 name: up to 8 characters, an optional dot and up to 3 more, no blanks or wildcards.
  size_t dot = name.find(u'.');
  std::u16string base = name.substr(0, dot), ext = dot == std::u16string::npos ? u"" : name.substr(dot + 1);
  // Examples: "PROGRA~1" is valid; "A.B.C" is not, since its extension "B.C" holds a dot; an empty
  // name has no base and is refused.
  bool valid = !base.empty() && base.size() <= 8 && ext.size() <= 3 && ext.find(u'.') == std::u16string::npos;
  for (char16_t c : name)
    if (c <= u' ' || c == u'*' || c == u'?' || c == u'\\' || c == u'/' || c == u'+' || c == u',' || c == u';' ||
        c == u'=' || c == u'[' || c == u']' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u':')
      valid = false;
  if (!valid) return fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<VolumeDriver> d;
  if (DWORD e = object->attach(&d)) return fail(e);
  DWORD e = d->set_short_name(object->where().path, name);
  return e ? fail(e) : TRUE;
}

// Rewrites each component with its stored short name (its long one where it has none).
DWORD GetShortPathNameW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard g(FsLock());
  Target t;
  DWORD e = ResolveFileName(name, &t);
  if (e) {
    SetLastError(e);
    return 0;
  }
  // Each located component is rewritten in place; the components above the volume path stay as
  // given.
  ParsedName out = t.name;
  // Components below the volume root start where the located path starts.
  size_t skip = t.name.components.size() - t.where.path.size();
  VolumePath walk;
  for (size_t i = 0; i < t.where.path.size(); ++i) {
    walk.push_back(t.where.path[i]);
    FileInfo info;
    if ((e = t.driver->stat(walk, &info))) {
      // A missing last part is reported as ERROR_FILE_NOT_FOUND; a missing folder keeps the stat's
      // error.
      SetLastError(e == ERROR_PATH_NOT_FOUND && i + 1 == t.where.path.size() ? ERROR_FILE_NOT_FOUND : e);
      return 0;
    }
    // The stored name also replaces the caller's spelling, so case comes from the volume.
    std::u16string part = info.short_name.empty() ? info.name : info.short_name;
    if (!part.empty()) out.components[skip + i] = part;
  }
  std::u16string text = FullPathText(out);
  // Keep the caller's own spelling of the root ("C:\" stays, "\\?\" prefixes too).
  std::u16string given(name);
  // A "\\?\" prefix given with a drive-letter root is put back, since FullPathText does not keep
  // it.
  if (given.rfind(u"\\\\?\\", 0) == 0 && out.root == RootKind::DriveLetter) text = u"\\\\?\\" + text;
  if (t.name.trailing_separator && !out.components.empty()) text += u"\\";
  return copy_out(text, buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR name) {
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_DIRECTORY);
  // t.name is the name after links were followed, so the current directory becomes the link's
  // target path.
  globals().current_directory = FullPathText(t.name);
  return TRUE;
}

BOOL GetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor, DWORD size,
                      LPDWORD needed) {
  // needed is always written, also when the buffer is too small, so a caller can ask for the size
  // first.
  if (!needed) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  std::vector<uint8_t> stored;
  if (DWORD e = t.driver->get_security(t.where.path, &stored)) return fail(e);
  SecurityParts parts, wanted;
  if (DWORD e = ParseSelfRelative(stored.data(), stored.size(), &parts)) return fail(e);
  // The control bits are copied whole; only the parts the caller asked for are carried over.
  wanted.control = parts.control;
  if (requested & OWNER_SECURITY_INFORMATION) wanted.owner = parts.owner;
  if (requested & GROUP_SECURITY_INFORMATION) wanted.group = parts.group;
  if (requested & DACL_SECURITY_INFORMATION) wanted.dacl = parts.dacl;
  if (requested & SACL_SECURITY_INFORMATION) wanted.sacl = parts.sacl;
  auto bytes = BuildSelfRelative(wanted);
  *needed = static_cast<DWORD>(bytes.size());
  // With no buffer or too small a one, nothing is copied and *needed holds the size required.
  if (!descriptor || size < bytes.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(descriptor, bytes.data(), bytes.size());
  return TRUE;
}

BOOL SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION which, PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard g(FsLock());
  Target t;
  FileInfo info;
  if (DWORD e = stat_name(name, &t, &info)) return fail(e);
  SecurityParts given, merged;
  if (ParseProgramDescriptor(descriptor, &given)) return fail(ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> stored;
  if (DWORD e = t.driver->get_security(t.where.path, &stored)) return fail(e);
  if (DWORD e = ParseSelfRelative(stored.data(), stored.size(), &merged)) return fail(e);
  // Each part is set with its own control bits (a DACL's protection from
  // inheritance among them); the parts not given keep theirs.
  auto take = [&](SECURITY_INFORMATION part, WORD bits) {
    if (which & part) merged.control = static_cast<WORD>((merged.control & ~bits) | (given.control & bits));
  };
  take(OWNER_SECURITY_INFORMATION, SE_OWNER_DEFAULTED);
  take(GROUP_SECURITY_INFORMATION, SE_GROUP_DEFAULTED);
  take(DACL_SECURITY_INFORMATION, SE_DACL_DEFAULTED | SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED);
  take(SACL_SECURITY_INFORMATION, SE_SACL_DEFAULTED | SE_SACL_AUTO_INHERITED | SE_SACL_PROTECTED);
  // Example: a DACL set with PROTECTED_DACL_SECURITY_INFORMATION is marked protected whatever the
  // given descriptor's bits say; UNPROTECTED clears the mark, and since it is applied second, it
  // wins when both are given.
  if (which & DACL_SECURITY_INFORMATION) {
    if (which & PROTECTED_DACL_SECURITY_INFORMATION) merged.control |= SE_DACL_PROTECTED;
    if (which & UNPROTECTED_DACL_SECURITY_INFORMATION) merged.control &= static_cast<WORD>(~SE_DACL_PROTECTED);
  }
  if (which & OWNER_SECURITY_INFORMATION) merged.owner = given.owner;
  if (which & GROUP_SECURITY_INFORMATION) merged.group = given.group;
  if (which & DACL_SECURITY_INFORMATION) merged.dacl = given.dacl;
  if (which & SACL_SECURITY_INFORMATION) merged.sacl = given.sacl;
  DWORD e = t.driver->set_security(t.where.path, BuildSelfRelative(merged));
  return e ? fail(e) : TRUE;
}

namespace {

// A volume root as GetVolumeInformationW and friends take it: "C:\" (the
// trailing separator is required), a GUID path or a folder on a volume.
DWORD volume_of(LPCWSTR root, Target* t, bool need_root_form) {
  // Without a root, the first three units of the current directory are used, such as "C:\".
  std::u16string text = root ? std::u16string(root) : platform::fs::CurrentDirectory().substr(0, 3);
  // Where a root form is required, "C:" without its separator is refused with ERROR_INVALID_NAME.
  if (need_root_form && !text.empty() && text.back() != u'\\' && text.back() != u'/') return ERROR_INVALID_NAME;
  return ResolveFileName(text.c_str(), t);
}

}  // namespace

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, LPDWORD serial, LPDWORD max_component,
                           LPDWORD flags, LPWSTR file_system, DWORD file_system_size) {
  std::lock_guard g(FsLock());
  Target t;
  if (DWORD e = volume_of(root, &t, true)) return fail(e);
  VolumeInfo vi;
  if (DWORD e = t.driver->volume_info(&vi)) return fail(e);
  if (label && label_size) {
    // copy_out returns more than the length only when the text did not fit, and it has then
    // written nothing. A zero size or null buffer skips the copy.
    if (copy_out(vi.label, label, label_size) > vi.label.size()) return fail(kErrorBadLength);
  }
  if (file_system && file_system_size) {
    if (copy_out(vi.file_system, file_system, file_system_size) > vi.file_system.size())
      return fail(kErrorBadLength);
  }
  if (serial) *serial = vi.serial_number;
  if (max_component) *max_component = vi.max_component_length;
  if (flags) *flags = vi.flags;
  return TRUE;
}

BOOL SetVolumeLabelW(LPCWSTR root, LPCWSTR label) {
  std::lock_guard g(FsLock());
  Target t;
  if (DWORD e = volume_of(root, &t, true)) return fail(e);
  // A null label is passed on as an empty one.
  DWORD e = t.driver->set_label(label ? std::u16string(label) : std::u16string());
  return e ? fail(e) : TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters) {
  std::lock_guard g(FsLock());
  Target t;
  if (DWORD e = volume_of(root, &t, true)) return fail(e);
  VolumeInfo vi;
  if (DWORD e = t.driver->volume_info(&vi)) return fail(e);
  // A zero sector size would divide by zero below, so it is reported as a corrupt volume.
  if (!vi.bytes_per_sector) return fail(ERROR_FILE_CORRUPT);
  // Example: 4096-byte clusters of 512-byte sectors give 8 sectors per cluster.
  if (sectors_per_cluster) *sectors_per_cluster = vi.bytes_per_cluster / vi.bytes_per_sector;
  if (bytes_per_sector) *bytes_per_sector = vi.bytes_per_sector;
  // The old call's counts are 32 bits: large volumes report the largest value.
  if (free_clusters) *free_clusters = static_cast<DWORD>(std::min<uint64_t>(vi.free_clusters, 0xFFFFFFFFu));
  if (total_clusters) *total_clusters = static_cast<DWORD>(std::min<uint64_t>(vi.total_clusters, 0xFFFFFFFFu));
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free) {
  std::lock_guard g(FsLock());
  Target t;
  // This call takes any folder on the volume, not only a root form.
  if (DWORD e = volume_of(folder, &t, false)) return fail(e);
  VolumeInfo vi;
  if (DWORD e = t.driver->volume_info(&vi)) return fail(e);
  uint64_t cluster = vi.bytes_per_cluster;
  // The free space open to the caller is reported as the volume's whole free space.
  if (free_to_caller) free_to_caller->QuadPart = vi.free_clusters * cluster;
  if (total) total->QuadPart = vi.total_clusters * cluster;
  if (total_free) total_free->QuadPart = vi.free_clusters * cluster;
  return TRUE;
}
