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

#include "platform/core/image_coordination.h"
#include "platform/fs/volume_share.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::fs::SharedVolumeKey;
using platform::fs::VolumeShareLock;

// The identity of a fresh host file, as the key of an image, with its birth
// stamp: a record file an earlier image left under the same inode is then
// not taken for this one's.
SharedVolumeKey ImageKey(const std::string& path) {
  std::ofstream(path) << "image";
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0, platform::ImageBirthStamp(path)};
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
  auto key_of = [&](uint64_t i) { return SharedVolumeKey{image.device, image.inode, (i + 1) << 20, image.stamp}; };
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
  // One record a volume, after the image's stamp where the host keeps one.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), (kVolumes + (image.stamp ? 1 : 0)) * 32);

  auto reader = VolumeShareLock::open(SharedVolumeKey{image.device, image.inode, 5 << 20, image.stamp});
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->path(), writer->path());
  ASSERT_TRUE(reader->lock());
  for (uint64_t i = 0; i < kVolumes; ++i) EXPECT_EQ(reader->generation(key_of(i)), expected[i]) << i;
  // Never changed: no record, count 0.
  EXPECT_EQ(reader->generation(SharedVolumeKey{image.device, image.inode, 1000ull << 20, image.stamp}), 0u);
  // A change seen by the second reader continues the first one's count.
  EXPECT_EQ(reader->bump(key_of(kVolumes - 1)), expected[kVolumes - 1] + 1);
  reader->unlock();

  // Another image: another file, none of the first one's counts.
  auto second = VolumeShareLock::open(other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->path(), writer->path());
  ASSERT_TRUE(second->lock());
  EXPECT_EQ(second->generation(SharedVolumeKey{other.device, other.inode, 1 << 20, other.stamp}), 0u);
  second->unlock();
  ::unlink(writer->path().c_str());
  ::unlink(second->path().c_str());
}

// The record file outlives its image, and the host gives a deleted image's
// inode to the next file at once. The counts of an earlier file under the
// same device and inode, or counts an older build kept without the image's
// stamp, are not the new file's: its volumes start at 0. The same image
// opened again keeps its counts.
TEST(VolumeShare, CountsOfAnEarlierFileWithTheSameInodeAreNotCarriedOver) {
  test_support::TempFolder dir;
  const std::string path = dir.file("disk.img");
  std::ofstream(path) << "image";
  SharedVolumeKey first;
  ASSERT_TRUE(platform::storage::SharedVolumeKeyOf(path, 1 << 20, &first));
  if (first.stamp == 0) GTEST_SKIP() << "the host's file system keeps no birth time nor inode generation";
  auto counts = [](const SharedVolumeKey& key) -> uint64_t {
    auto share = VolumeShareLock::open(key);
    EXPECT_NE(share, nullptr);
    if (!share || !share->lock()) return ~0ull;
    const uint64_t n = share->generation(key) + share->takings(key);
    share->unlock();
    return n;
  };
  auto change = [](const SharedVolumeKey& key) {
    auto share = VolumeShareLock::open(key);
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(share->lock());
    share->bump(key);
    share->bump(key);
    share->count_taking(key, false);
    share->count_taking(key, true);
    share->unlock();
  };
  change(first);
  EXPECT_EQ(counts(first), 4u) << "the same image keeps its counts";

  // Counts kept by an older build: records without the stamp.
  {
    auto share = VolumeShareLock::open(first);
    ASSERT_NE(share, nullptr);
    const uint64_t old[4] = {first.device, first.inode, first.offset, 7};
    std::ofstream(share->path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(old), sizeof old);
  }
  EXPECT_EQ(counts(first), 0u) << "an older build's counts";
  change(first);

  // A new file that the host gives the deleted image's inode (spares keep
  // the inodes handed out meanwhile from coming back).
  ::unlink(path.c_str());
  SharedVolumeKey second;
  for (int tries = 0; tries < 50; ++tries) {
    std::ofstream(path) << "another image";
    ASSERT_TRUE(platform::storage::SharedVolumeKeyOf(path, 1 << 20, &second));
    if (second.inode == first.inode && second.device == first.device) break;
    ::rename(path.c_str(), dir.file("spare" + std::to_string(tries)).c_str());
  }
  const std::string records = VolumeShareLock::open(first)->path();
  if (second.inode != first.inode) {
    ::unlink(records.c_str());
    GTEST_SKIP() << "the host gave no new file the deleted image's inode";
  }
  EXPECT_NE(second.stamp, first.stamp);
  EXPECT_EQ(counts(second), 0u) << "an earlier file's counts";
  change(second);
  EXPECT_EQ(counts(second), 4u);
  ::unlink(records.c_str());
}

}  // namespace
