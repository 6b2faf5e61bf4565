#include "platform/storage/volume_table.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/core/error.h"

namespace platform::storage {

namespace {

struct State {
  std::mutex lock;
  // Replaced whole, never changed in place: a reader keeps the table it got.
  std::shared_ptr<const std::vector<MountedVolume>> volumes = std::make_shared<const std::vector<MountedVolume>>();
  std::map<int, RawAccessListener> listeners;
  int next_listener = 1;
};

State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

std::vector<MountedVolume> MountedVolumes() { return *MountedVolumesShared(); }

std::shared_ptr<const std::vector<MountedVolume>> MountedVolumesShared() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.volumes;
}

void SetMountedVolumes(std::vector<MountedVolume> volumes) {
  auto fresh = std::make_shared<const std::vector<MountedVolume>>(std::move(volumes));
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.volumes = std::move(fresh);
}

int AddRawAccessListener(RawAccessListener listener) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  int id = s.next_listener++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveRawAccessListener(int id) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.listeners.erase(id);
}

// What the listeners of the notification under way on this thread reported.
thread_local DWORD notified_failure = ERROR_SUCCESS;

DWORD NotifyRawAccess(int disk_number, uint64_t offset, uint64_t length, RawAccess kind) {
  std::vector<RawAccessListener> listeners;
  {
    auto& s = state();
    std::lock_guard guard(s.lock);
    for (auto& [id, l] : s.listeners) listeners.push_back(l);
  }
  // Called outside the lock: a listener may read the table or flush through a device.
  const DWORD outer = std::exchange(notified_failure, ERROR_SUCCESS);
  for (auto& l : listeners) l(disk_number, offset, length, kind);
  return std::exchange(notified_failure, outer);
}

void ReportRawAccessFailure(DWORD error) {
  if (notified_failure == ERROR_SUCCESS) notified_failure = error;
}

}  // namespace platform::storage

// Linking the table links the mount manager that fills it.
namespace platform::storage {
void InstallMountManager();
}
namespace {
[[maybe_unused]] const bool mount_manager_installed = (platform::storage::InstallMountManager(), true);
}
