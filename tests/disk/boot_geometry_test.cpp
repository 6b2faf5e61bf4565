// Boot-sector geometry carry-over between two FAT16 partitions of one disk
// (512- and 4096-byte sectors): the destination's sectors per track, heads and
// hidden sectors become the source's, as minfo reads them, and the volume
// still checks clean; failed reads write nothing.
#include "disk/boot_geometry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disk/disk_access.h"
#include "fixture_images.h"
#include "platform/fs/file_api.h"
#include "tests/support/text_pattern.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::SimulatedPc;

// Each field starts at -1, so a line that minfo did not print shows up as -1 and fails the
// equality checks instead of passing by chance.
struct Geometry {
  long sectors_per_track = -1;
  long heads = -1;
  long hidden = -1;
};

// Extracts three numbers from minfo's text output by pattern; MTOOLS_SKIP_CHECK=1 stops mtools
// from refusing an image over its own sanity checks.
Geometry Minfo(const std::string& image) {
  std::string out;
  disk_fixture::Shell("MTOOLS_SKIP_CHECK=1 minfo -i " + image + " ::", &out);
  Geometry g;
  test_support::PatternMatch m;
  if (test_support::Search(out, "sectors per track: (\\d+)", &m)) g.sectors_per_track = std::stol(m[1]);
  if (test_support::Search(out, "heads: (\\d+)", &m)) g.heads = std::stol(m[1]);
  if (test_support::Search(out, "hidden sectors: (\\d+)", &m)) g.hidden = std::stol(m[1]);
  return g;
}

// The parameter is the disk's native sector size, 512 or 4096 bytes.
class BootGeometryTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ss_ = GetParam();
    pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 320ull << 20, .sectorSize = ss_});
    // Both partitions start on 1 MiB boundaries with a 1 MiB gap: on 512-byte sectors source_ is
    // 2048, count_ 245760 and dest_ 249856; on 4096-byte sectors they are 256, 30720 and 31232.
    source_ = (1u << 20) / ss_;
    count_ = (120ull << 20) / ss_;
    dest_ = source_ + count_ + (1u << 20) / ss_;
    pc_.WriteMbr(0, {Part{.start = source_, .count = count_, .mbrType = 0x06, .fs = "fat16", .label = "SOURCE"},
                     Part{.start = dest_, .count = count_, .mbrType = 0x06, .fs = "fat16", .label = "DEST"}});
    // The source carries a geometry of its own: 17 sectors per track, 5 heads.
    pc_.WriteBytes(0, source_ * ss_ + 24, std::vector<uint8_t>{17, 0, 5, 0});
  }
  // Closes the current disk only if a test left it open, for example after a failed ASSERT, so it
  // does not carry into the next test.
  void TearDown() override {
    if (DiskContext.currentDiskOpen) CloseCurrentDisk();
  }

  // Extracts the destination partition to dest.img and reads its geometry back through minfo.
  Geometry DestinationGeometry() { return Minfo(pc_.ExtractVolume(0, dest_, count_, "dest.img")); }
  // The first 512 bytes of the destination partition, used to show that a call wrote nothing.
  std::vector<uint8_t> DestinationBootSector() { return pc_.ReadBytes(0, dest_ * ss_, 512); }

  // Units of 512 bytes, as the handle forms count.
  uint64_t Units(uint64_t native) const { return native * ss_ / 512; }

  // With 4096-byte sectors Units turns dest_ 31232 into 249856, the same count the 512-byte disk
  // uses directly.
  uint32_t ss_ = 512;
  uint64_t source_ = 0, count_ = 0, dest_ = 0;
  SimulatedPc pc_;
};

// The current-disk forms take native sector positions, so source_ and dest_ are passed without
// Units.
TEST_P(BootGeometryTest, CurrentDiskFormsCarryTheGeometryOver) {
  pc_.Boot();
  ASSERT_GT(ReadDiskGeometry(PhysicalDiskNumber{0}), 0u);
  ASSERT_TRUE(OpenDiskReadWrite(PhysicalDiskNumber{0}));
  ASSERT_EQ(ReadSectorToBootCache(static_cast<int32_t>(source_)), 0);
  PatchBootGeometry(static_cast<int32_t>(dest_));
  CloseCurrentDisk();

  const Geometry g = DestinationGeometry();
  EXPECT_EQ(g.sectors_per_track, 17);
  EXPECT_EQ(g.heads, 5);
  // Hidden sectors equal the source's partition start in native sectors.
  EXPECT_EQ(g.hidden, static_cast<long>(source_)) << "hidden sectors come from the source too";
  const std::string dest = pc_.folder() + "/dest.img";
  // fsck.fat -n checks without changing anything; exit status 0 means the volume is clean.
  EXPECT_EQ(disk_fixture::Shell("fsck.fat -n " + dest), 0);
  std::string label;
  disk_fixture::Shell("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + dest + " ::", &label);
  // The label in the destination boot sector must still read DEST, so the patch touched only the
  // geometry fields.
  EXPECT_NE(label.find("DEST"), std::string::npos) << "only bytes 24 to 31 change: " << label;
}

TEST_P(BootGeometryTest, NothingIsWrittenWithoutGeometryOrAfterAFailedRead) {
  pc_.Boot();
  const std::vector<uint8_t> before = DestinationBootSector();
  ASSERT_GT(ReadDiskGeometry(PhysicalDiskNumber{0}), 0u);
  ASSERT_TRUE(OpenDiskReadWrite(PhysicalDiskNumber{0}));
  // A cache whose byte 24 is 0 (nothing cached): the sector is left alone.
  bootSectorCache[25] = 0x77;
  // Byte 25 was made nonzero, so a refusal here rests on byte 24 alone, not on the whole cache
  // being zero.
  PatchBootGeometry(static_cast<int32_t>(dest_));
  CloseCurrentDisk();
  EXPECT_EQ(DestinationBootSector(), before);

  // An unreadable destination sector: no write of a stale buffer.
  pc_.SetIni("disk 0", "unreadable", std::to_string(dest_));
  // Booting again applies the new setting that makes the destination sector unreadable.
  pc_.Boot();
  ASSERT_GT(ReadDiskGeometry(PhysicalDiskNumber{0}), 0u);
  ASSERT_TRUE(OpenDiskReadWrite(PhysicalDiskNumber{0}));
  // The source read succeeds, so the cache holds geometry and only the destination read fails.
  ASSERT_EQ(ReadSectorToBootCache(static_cast<int32_t>(source_)), 0);
  PatchBootGeometry(static_cast<int32_t>(dest_));
  CloseCurrentDisk();
  EXPECT_EQ(DestinationBootSector(), before);

  HANDLE h = CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle form returns the bytes it wrote: 0 for the unreadable destination.
  EXPECT_EQ(ApplyCachedBootGeometry(h, static_cast<int32_t>(Units(dest_))), 0u);
  // A negative position also writes nothing.
  EXPECT_EQ(ApplyCachedBootGeometry(h, -1), 0u);
  CloseHandle(h);
  EXPECT_EQ(DestinationBootSector(), before);
}

// The handle forms take positions in 512-byte units on either disk, so positions go through Units,
// and each transfer reports 512 bytes.
TEST_P(BootGeometryTest, HandleFormsCountIn512ByteUnits) {
  pc_.Boot();
  // A buffered handle takes 512-byte transfers on either disk.
  HANDLE h = CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadBootSectorToCache(h, static_cast<int32_t>(Units(source_))), 512u);
  EXPECT_EQ(ApplyCachedBootGeometry(h, static_cast<int32_t>(Units(dest_))), 512u);
  CloseHandle(h);
  const Geometry g = DestinationGeometry();
  EXPECT_EQ(g.sectors_per_track, 17);
  EXPECT_EQ(g.heads, 5);
  EXPECT_EQ(g.hidden, static_cast<long>(source_));
}

// Every test above runs once with 512-byte and once with 4096-byte sectors.
INSTANTIATE_TEST_SUITE_P(SectorSizes, BootGeometryTest, ::testing::Values(512u, 4096u));

}  // namespace
