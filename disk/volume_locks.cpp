/*
 * Holds lettered volumes locked for a job: each one opened and locked is kept, and the destructor
 * unlocks and closes every handle kept.
 */
#include "disk/volume_locks.h"

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/volume_space.h"
#include "platform/core/kobject.h"

VolumeLocks::~VolumeLocks() {
  for (HANDLE volume : volumes_) {
    UnlockVolume(volume);
    CloseHandle(volume);
  }
}

void VolumeLocks::Lock(WCHAR letter) {
  const HANDLE volume = OpenVolumeDevice(letter);
  if (volume == INVALID_HANDLE_VALUE) return;
  LockVolume(volume);
  volumes_.push_back(volume);
}

void VolumeLocks::LockDiskVolumes(PhysicalDiskNumber disk) {
  // letterToDisk holds the disk number plus one, so disk 0 matches an entry of 1.
  for (int i = 0; i < kLetterCount; ++i)
    if (DiskContext.letterToDisk[i] == disk.value + 1) Lock(static_cast<WCHAR>(u'A' + i));
}
