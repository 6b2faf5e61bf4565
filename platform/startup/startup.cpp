#include "platform/startup/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/core/bounded_file.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/host_temp_file.h"
#include "platform/core/image_coordination.h"
#include "platform/core/kobject.h"
#include "platform/core/snapshot_table.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_share.h"
#include "platform/fs/shell_namespace.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/process/privilege.h"
#include "platform/process/process_context.h"
#include "platform/process/sync.h"
#include "platform/process/thread.h"
#include "platform/process/version_block.h"
#include "platform/registry/hive_privilege.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/live_registry.h"
#include "platform/storage/ioctl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace platform::startup {

namespace {

// The machine's own scratch folder, DIR/tmp, made when missing; empty (the
// host's temporary folder then serves) when something else than a folder of
// its own stands under that name, such as a link to a folder elsewhere.
std::string MachineScratchFolder() {
  auto machine = platform::machine::CurrentIfOpen();
  if (!machine) return {};
  const std::string folder = machine->folder() + "/tmp";
  ::mkdir(folder.c_str(), 0755);
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
}

// Hive files live inside the simulated volumes, but hivex works on host
// files: a hive is copied out to a host temporary file while it is loaded and
// copied back when it is unloaded with changes.
LONG CopyHiveOut(std::u16string_view hive_path, std::string& host_path) {
  std::u16string path(hive_path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());
  std::string name;
  // A hive store commits through "<name>.commit" beside the file, so the
  // copy needs a real name: it goes to the machine's own scratch folder,
  // where the next start sweeps it when this process is killed (the host's
  // temporary folder only ever holds unnamed scratch files).
  int fd = CreateNamedHostTempFile("drum-hive", &name, MachineScratchFolder());
  if (fd < 0) {
    CloseHandle(file);
    return ERROR_CANTOPEN;
  }
  std::vector<char> buffer(1 << 20);
  LONG status = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      status = static_cast<LONG>(GetLastError());
      break;
    }
    if (got == 0) break;
    if (write(fd, buffer.data(), got) != static_cast<ssize_t>(got)) {
      status = ERROR_CANTWRITE;
      break;
    }
  }
  CloseHandle(file);
  close(fd);
  if (status != ERROR_SUCCESS) {
    ReleaseHostTempFile(name);
    return status;
  }
  host_path = name;
  return ERROR_SUCCESS;
}

LONG CopyHiveBack(std::u16string_view hive_path, const std::string& host_path, bool changed) {
  LONG status = ERROR_SUCCESS;
  if (changed) {
    std::ifstream in(host_path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string path(hive_path);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      status = static_cast<LONG>(GetLastError());
    } else {
      DWORD written = 0;
      if (!in.good() && !in.eof()) {
        status = ERROR_CANTREAD;
      } else if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                 written != bytes.size()) {
        status = ERROR_CANTWRITE;
      }
      CloseHandle(file);
    }
  }
  ReleaseHostTempFile(host_path);
  return status;
}

// The files through which the programs see each other: the folder of the
// disk images' records (the volumes' locks and change counts, the snapshot
// table) and the machine folder's named mutexes' lock files. A program that
// could not use one would write without the others seeing it, or them
// without it seeing them: it does not start, and says which file. Nothing is
// written before this check but the files themselves when they are missing.
// The names under which the machine folder itself once held the volumes'
// records and the snapshot table. They are no longer read or made, but
// anything under them other than a plain file (a folder, a link, a FIFO put
// there) means the folder is not as the programs keep it: refused by name, as
// it always was. Opened without creating, never followed, never waited on.
bool CheckFormerRecordNames(const std::string& folder, std::string* why) {
  for (const char* name : {"/volumes.lock", "/snapshots.table"}) {
    const std::string path = folder + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    const int fd = platform::OpenWorkingFile(path, O_RDONLY, why);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

bool CheckCoordinationFiles(const std::string& folder, std::string* error) {
  std::string why;
  bool usable = CheckFormerRecordNames(folder, &why) && platform::EnsureImageCoordinationFolder(&why) &&
                platform::process::CheckNamedObjectFiles(folder, &why);
  // The record file and the snapshot table of each disk's image
  // (volume_share.h, snapshot_table.h). A machine.ini that cannot be read is
  // for opening the machine to report.
  platform::machine::MachineConfig config;
  std::string unread;
  if (usable && platform::machine::ReadMachineConfig(folder, &config, &unread)) {
    for (const auto& disk : config.disks) {
      std::string path = disk.device.empty() ? disk.image : disk.device;
      if (!path.empty() && path[0] != '/') path = folder + "/" + path;
      if (!path.empty() &&
          (!platform::fs::CheckVolumeShareLock(path, &why) || !platform::CheckSnapshotTable(path, &why))) {
        usable = false;
        break;
      }
    }
  }
  if (!usable && error) *error = "the simulated PC's coordination files cannot be used, nothing was changed: " + why;
  return usable;
}

}  // namespace

void ConnectLayers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Message queues are keyed by the process layer's thread ids.
    platform::ui::set_thread_id_source(&GetCurrentThreadId);

    // File and folder choosers see the simulated PC's files.
    platform::ui::set_shell_seam({
        [](const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; },
        [](const std::u16string& path) { return platform::fs::ItemListFromPath(path); },
        [](PCIDLIST_ABSOLUTE list) { return platform::fs::PathFromItemList(list); },
        [](ITEMIDLIST* list) { ILFree(list); },
        [](const std::u16string& path) {
          const DWORD attributes = GetFileAttributesW(path.c_str());
          return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        },
    });

    // Offline hives: paths on the simulated PC, loaded only with the backup
    // and restore privileges enabled, as the platform demands.
    platform::registry::SetHiveFileAccess({CopyHiveOut, CopyHiveBack});
    platform::registry::SetHivePrivilegeCheck([] {
      return platform::process::IsPrivilegeEnabled(SE_BACKUP_NAME) &&
             platform::process::IsPrivilegeEnabled(SE_RESTORE_NAME);
    });
  });
}

bool Start(const StartOptions& options, std::string* error) {
  ConnectLayers();
  platform::Clock::instance().set_mode(options.real_time ? platform::Clock::Mode::Real
                                                         : platform::Clock::Mode::Virtual);
  std::string dir = options.machine_dir;
  if (dir.empty()) {
    if (const char* env = std::getenv("DRUM_MACHINE_DIR")) dir = env;
  }
  // A folder that holds a machine already (the demo PC is made fresh).
  const std::string folder = dir.empty() ? platform::machine::DefaultMachineFolder() : dir;
  struct stat ini {};
  if (::stat((folder + "/machine.ini").c_str(), &ini) == 0 && !CheckCoordinationFiles(folder, error)) return false;
  if (dir.empty()) {
    std::string why;
    if (!platform::machine::OpenDefaultMachine(&why)) {
      if (error) *error = "the demo PC could not be opened: " + why;
      return false;
    }
  } else if (!platform::machine::OpenMachine(dir, error)) {
    return false;
  }
  // A registry file that cannot be read would leave the program on an
  // in-memory registry whose every write is lost when it ends: refuse to start.
  // Named scratch files of runs that were killed (the unnamed ones went with
  // their process): the host's temporary folder and the machine's own.
  platform::SweepHostTempFiles();
  if (std::string scratch = MachineScratchFolder(); !scratch.empty()) platform::SweepHostTempFiles(scratch);
  if (auto machine = platform::machine::CurrentIfOpen()) {
    std::string message;
    if (platform::registry::OpenLiveRegistry(machine->registry_path(), &message) != ERROR_SUCCESS) {
      if (error) *error = "the simulated PC's registry cannot be used, nothing was changed: " + message;
      return false;
    }
  }
  if (!options.program_image.empty()) {
    platform::process::SetProgramImage(options.program_image, options.command_line);
    // The program's own version resource, compiled into it, is what its file
    // carries on the simulated PC.
    if (const auto* version = platform::ui::FindBinaryResource(platform::ui::kVersionResource, 1))
      platform::process::RegisterVersionBlock(options.program_image,
                                              std::vector<uint8_t>(version->data, version->data + version->size));
  }
  return true;
}

}  // namespace platform::startup
