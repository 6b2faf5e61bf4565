#include "platform/process/sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/bounded_file.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/process/machine_link.h"
#include "platform/process/thread.h"
#include "platform/process/wait.h"
#include "platform/process/waitable.h"

namespace platform::process {

namespace {

class EventObject : public Waitable {
 public:
  const char* kind() const override { return "event"; }
  bool is_signaled_locked(DWORD) const override { return signaled; }
  DWORD acquire_locked(DWORD) override {
    if (!manual_reset) signaled = false;
    return WAIT_OBJECT_0;
  }
  bool manual_reset = false;
  bool signaled = false;
};

// The machine folder's locks/ folder, made when missing: a folder of its own,
// not a link to one elsewhere. False with *why naming it otherwise.
bool CheckLockFolder(const std::filesystem::path& folder, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make " + folder.string() + " (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = folder.string() + (S_ISLNK(st.st_mode) ? " is a symbolic link, not a folder of the machine folder"
                                                  : " is not a folder");
    return false;
  }
  return true;
}

// A host lock file that marks a name as taken. Every process that has the
// name open holds a shared lock on it; a creator that can take the lock
// exclusively is the first (and then keeps it shared like everyone else). So
// the name stays taken while any process of the machine has it open, and the
// kernel drops a process's lock however that process ends.
class LockFile {
 public:
  ~LockFile() {
    if (fd_ >= 0) close(fd_);  // closing drops the flock
  }
  enum class Outcome { First, Taken, Refused };
  // First when no other process had the name open. Refused (with *why naming
  // the file) when the lock file cannot be used: it is opened like the
  // machine folder's other working files, never through a link and only as a
  // regular file of its own, so a planted name cannot make a file outside.
  Outcome acquire(const std::filesystem::path& path, std::string* why) {
    if (!CheckLockFolder(path.parent_path(), why)) return Outcome::Refused;
    fd_ = OpenWorkingFile(path.string(), O_RDWR | O_CREAT, why);
    if (fd_ < 0) return Outcome::Refused;
    // Another creator may hold the lock exclusively for a moment while it
    // turns it into a shared one: try again briefly.
    for (int tries = 0; tries < 1000; ++tries) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        flock(fd_, LOCK_SH);
        return Outcome::First;
      }
      if (flock(fd_, LOCK_SH | LOCK_NB) == 0) return Outcome::Taken;
      usleep(1000);
    }
    return Outcome::Taken;
  }

 private:
  int fd_ = -1;
};

class MutexObject : public Waitable {
 public:
  const char* kind() const override { return "mutex"; }
  bool is_signaled_locked(DWORD thread_id) const override { return owner == 0 || owner == thread_id; }
  DWORD acquire_locked(DWORD thread_id) override {
    owner = thread_id;
    return WAIT_OBJECT_0;
  }
  std::u16string name;
  DWORD owner = 0;  // thread id, 0 when free
  std::unique_ptr<LockFile> lock_file;
};

struct NamedObjects {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<MutexObject>> mutexes;
};

NamedObjects& named() {
  static auto* n = new NamedObjects;
  return *n;
}

// "Local\{...}" -> "Local_{...}.lock": letters, digits and {}-_. kept, others as %XXXX.
std::filesystem::path LockPathFor(const std::u16string& name) {
  std::string file;
  static const char* hex = "0123456789ABCDEF";
  for (char16_t c : name) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'{' ||
                 c == u'}' || c == u'-' || c == u'_' || c == u'.';
    if (plain) {
      file.push_back(static_cast<char>(c));
    } else if (c == u'\\') {
      file.push_back('!');
    } else {
      file.push_back('%');
      for (int shift = 12; shift >= 0; shift -= 4) file.push_back(hex[(c >> shift) & 0xF]);
    }
  }
  return Machine().folder() / "locks" / (file + ".lock");
}

bool ValidName(const std::u16string& name) {
  if (name.size() > 260) return false;
  for (char16_t c : name)
    if (c == 0) return false;
  return true;
}

}  // namespace

}  // namespace platform::process

namespace platform::process {

bool CheckNamedObjectFiles(const std::filesystem::path& machine_folder, std::string* why) {
  const std::filesystem::path folder = machine_folder / "locks";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // made on first use
    *why = "cannot look at " + folder.string() + " (" + std::strerror(errno) + ")";
    return false;
  }
  if (!CheckLockFolder(folder, why)) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    *why = "cannot read " + folder.string() + " (" + std::strerror(errno) + ")";
    return false;
  }
  // Each entry a lock file of its own; bounded, since the folder is anyone's to fill.
  bool ok = true;
  int looked = 0;
  for (dirent* e = ::readdir(dir); e && ok && looked < kMaxLockFilesChecked; e = ::readdir(dir), ++looked) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path path = folder / name;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;  // gone meanwhile
    if (S_ISLNK(entry.st_mode)) {
      *why = path.string() + " is a symbolic link, not a file of the folder";
      ok = false;
    } else if (!S_ISREG(entry.st_mode)) {
      *why = path.string() + " is not a regular file";
      ok = false;
    } else if (entry.st_nlink > 1) {
      *why = path.string() + " has another name (a hard link), so writing it could change a file outside the folder";
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace platform::process

using platform::fail;
using namespace platform::process;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
  auto event = std::make_shared<EventObject>();
  event->manual_reset = manual_reset != FALSE;
  event->signaled = initial_state != FALSE;
  SetLastError(ERROR_SUCCESS);
  return platform::OpenHandle(event);
}

BOOL SetEvent(HANDLE handle) {
  auto event = platform::ResolveHandleAs<EventObject>(handle);
  if (!event) return FALSE;
  {
    std::lock_guard guard(SyncLock());
    event->signaled = true;
  }
  NotifyStateChanged();
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  const DWORD me = GetCurrentThreadId();
  if (!name || !*name) {
    auto mutex = std::make_shared<MutexObject>();
    if (initial_owner) mutex->acquire_locked(me);
    SetLastError(ERROR_SUCCESS);
    return platform::OpenHandle(mutex);
  }
  std::u16string key = name;
  if (!ValidName(key)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  auto& n = named();
  std::lock_guard guard(n.lock);
  if (auto existing = n.mutexes[key].lock()) {
    HANDLE handle = platform::OpenHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  auto mutex = std::make_shared<MutexObject>();
  mutex->name = key;
  mutex->lock_file = std::make_unique<LockFile>();
  std::string why;
  const LockFile::Outcome outcome = mutex->lock_file->acquire(LockPathFor(key), &why);
  if (outcome == LockFile::Outcome::Refused) {
    // Whether another process has the name cannot be told: no mutex.
    MachineLog("mutex refused " + platform::to_utf8(key) + ": " + why);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool first = outcome == LockFile::Outcome::First;
  if (first && initial_owner) {
    std::lock_guard sync(SyncLock());
    mutex->acquire_locked(me);
  }
  n.mutexes[key] = mutex;
  HANDLE handle = platform::OpenHandle(mutex);
  SetLastError(first ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

namespace {
struct SectionImpl {
  std::recursive_mutex mutex;
};
SectionImpl* Section(LPCRITICAL_SECTION section) { return static_cast<SectionImpl*>(section->impl); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  section->impl = new SectionImpl;
}
void EnterCriticalSection(LPCRITICAL_SECTION section) { Section(section)->mutex.lock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return Section(section)->mutex.try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { Section(section)->mutex.unlock(); }
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  delete Section(section);
  section->impl = nullptr;
}
