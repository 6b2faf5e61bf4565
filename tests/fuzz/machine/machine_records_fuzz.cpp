// The records that the processes using one disk image share, from untrusted
// bytes (a process killed mid-write, a file changed by hand): the image's
// record file (its volumes' change counts), its snapshot table (the
// copy-on-write snapshots) and volumes.claims (who uses a volume), each
// overwritten in place while this process uses them. Whatever they hold:
// a volume's count goes up by exactly one when it is counted, and reads back
// so; a snapshot taken now still reads the image as it was after the image
// is written, or, given up, says so and reads nothing; this process, the
// only one, can claim, lock and let go of a volume.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/block_device.h"
#include "platform/core/image_coordination.h"
#include "platform/core/snapshot_table.h"
#include "platform/fs/volume_share.h"
#include "platform/storage/volume_claims.h"
#include "tests/fuzz/host_folder_pc.h"

namespace {

constexpr size_t kTableBytes = 4096;
constexpr size_t kImageBytes = 64 * 1024;
std::string scratch;
std::string folder;
std::string image;
platform::storage::SharedVolumeKey image_key;
std::string records;
std::string snapshot_table;

bool Prepare() {
  if (!fuzz_support::OpenScratchMachine("machine_records_fuzz", "", scratch)) return false;
  folder = scratch + "/pc";
  image = scratch + "/image";
  std::ofstream(image, std::ios::binary) << std::string(kImageBytes, 'A');
  std::string why;
  if (!platform::storage::SharedVolumeKeyOf(image, 0, &image_key) || !platform::EnsureImageCoordinationFolder(&why))
    return false;
  records = platform::ImageCoordinationFolder() + "/" +
            platform::ImageCoordinationName(image_key.device, image_key.inode, "volumes");
  snapshot_table = platform::ImageCoordinationFolder() + "/" +
                   platform::ImageCoordinationName(image_key.device, image_key.inode, "snapshots");
  return true;
}

// Writes `bytes` over the file's start in place (a mapped table must not
// shrink under its reader); `exact` cuts the file to them.
void Overwrite(const std::string& path, const std::vector<uint8_t>& bytes, bool exact) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
  if (exact && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) std::abort();
  close(fd);
}

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) std::abort();
  FuzzedDataProvider input(data, size);
  const std::vector<uint8_t> counts = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4096));
  std::vector<uint8_t> table = input.ConsumeBytes<uint8_t>(kTableBytes);
  table.resize(kTableBytes, 0);
  const std::vector<uint8_t> claims = input.ConsumeRemainingBytes<uint8_t>();

  // The change counts.
  Overwrite(records, counts, true);
  if (auto lock = platform::fs::VolumeShareLock::open(image_key); lock && lock->lock()) {
    std::vector<platform::storage::SharedVolumeKey> keys = {{1, 2, 3}};
    if (counts.size() >= 32) keys.push_back({Le64(counts.data()), Le64(counts.data() + 8), Le64(counts.data() + 16)});
    for (const auto& key : keys) {
      const uint64_t before = lock->generation(key);
      const uint64_t after = lock->bump(key);
      if (after != 0 && (after != before + 1 || lock->generation(key) != after)) std::abort();
    }
    lock->unlock();
  }

  // A snapshot over an image while the table holds whatever it holds.
  Overwrite(snapshot_table, table, false);
  platform::UseSnapshotTable(folder);
  {
    std::shared_ptr<platform::BlockDevice> live(platform::FileBlockDevice::open(image, 512));
    if (!live) std::abort();
    DWORD error = 0;
    std::shared_ptr<platform::BlockDevice> snapshot = platform::TakeSnapshot(live, &error);
    if (snapshot) {
      const std::string changed(8192, 'B');
      if (live->write_at(4096, changed.data(), changed.size())) {
        std::string seen(kImageBytes, '\0');
        const bool read = snapshot->read_at(0, seen.data(), seen.size());
        // Either the old bytes, or a snapshot given up that reads nothing.
        if (read ? seen != std::string(kImageBytes, 'A') : !platform::SnapshotGivenUp(*snapshot)) std::abort();
      }
      snapshot.reset();
      const std::string original(8192, 'A');
      live->write_at(4096, original.data(), original.size());
    } else if (error == 0) {
      std::abort();  // a refusal says why
    }
  }

  // The claims.
  Overwrite(folder + "/volumes.claims", claims, true);
  platform::storage::SharedVolumeKey key;
  if (!platform::storage::SharedVolumeKeyOf(image, 4096, &key)) std::abort();
  {
    platform::storage::VolumeClaim claim;
    platform::storage::VolumeUse use;
    use.reads = use.writes = true;
    if (platform::storage::VolumeClaim::Take(key, use, &claim) != 0) std::abort();
    if (claim.holds() && claim.lock() != 0) std::abort();
    if (platform::storage::IsVolumeLockedElsewhere(key)) std::abort();
    claim.unlock();
  }
  return 0;
}
