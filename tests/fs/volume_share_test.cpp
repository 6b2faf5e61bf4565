// The change counts of a disk image's volumes (its record file in the host's
// folder of image records): every volume keeps one record however often it
// changes, and a reader that opens the file afresh, as another process does
// from any machine folder, finds each volume's own count, wherever its record
// lies in the file. Another image's counts are its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/fs/volume_share.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::fs::SharedVolumeKey;
using platform::fs::VolumeShareLock;

// The identity of a fresh host file, as the key of an image.
SharedVolumeKey ImageKey(const std::string& path) {
  std::ofstream(path) << "image";
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0};
}

TEST(VolumeShare, EveryVolumeKeepsOneRecordAndItsOwnCount) {
  test_support::TempFolder dir;
  const SharedVolumeKey image = ImageKey(dir.file("disk.img")), other = ImageKey(dir.file("other.img"));
  auto writer = VolumeShareLock::open(image);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->lock());
  // More volumes than one read of the file takes in, each changed 1 to 3
  // times, the changes interleaved so later records are found again.
  constexpr uint64_t kVolumes = 150;
  auto key_of = [&](uint64_t i) { return SharedVolumeKey{image.device, image.inode, (i + 1) << 20}; };
  std::vector<uint64_t> expected(kVolumes, 0);
  for (uint64_t round = 0; round < 3; ++round) {
    for (uint64_t i = 0; i < kVolumes; ++i) {
      if (round > i % 3) continue;
      EXPECT_EQ(writer->bump(key_of(i)), ++expected[i]) << i;
    }
  }
  writer->unlock();

  struct stat st {};
  ASSERT_EQ(::stat(writer->path().c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kVolumes * 32);

  auto reader = VolumeShareLock::open(SharedVolumeKey{image.device, image.inode, 5 << 20});
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->path(), writer->path());
  ASSERT_TRUE(reader->lock());
  for (uint64_t i = 0; i < kVolumes; ++i) EXPECT_EQ(reader->generation(key_of(i)), expected[i]) << i;
  // Never changed: no record, count 0.
  EXPECT_EQ(reader->generation(SharedVolumeKey{image.device, image.inode, 1000ull << 20}), 0u);
  // A change seen by the second reader continues the first one's count.
  EXPECT_EQ(reader->bump(key_of(kVolumes - 1)), expected[kVolumes - 1] + 1);
  reader->unlock();

  // Another image: another file, none of the first one's counts.
  auto second = VolumeShareLock::open(other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->path(), writer->path());
  ASSERT_TRUE(second->lock());
  EXPECT_EQ(second->generation(SharedVolumeKey{other.device, other.inode, 1 << 20}), 0u);
  second->unlock();
  ::unlink(writer->path().c_str());
  ::unlink(second->path().c_str());
}

}  // namespace
