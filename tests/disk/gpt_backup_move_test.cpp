// The GPT of a disk copied sector by sector onto a larger one, moved to the
// larger disk's end: disks of 512- and 4096-byte sectors partitioned by
// sgdisk (through a loop device of that sector size), then made larger as a
// copy onto a larger disk leaves them, and judged by sgdisk -v and sgdisk -i
// before and after. A disk whose tables fail their checks, an MBR disk and a
// GPT already at its end are left byte for byte as they were.
#include "disk/gpt_backup_move.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/fixture_images.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;
using disk_fixture::SimulatedPc;

constexpr uint64_t kMiB = 1ull << 20;

std::string Sha(const std::string& image) {
  std::string out;
  Shell("sha256sum '" + image + "' | cut -c1-64", &out);
  return out;
}

// A little-endian 32-bit field of raw bytes.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class GptBackupMoveTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    ss = GetParam();
  }
  // Disk 1 of 64 MiB partitioned by sgdisk (an EFI system partition with a
  // name and the no-drive-letter attribute bit, a data partition), then
  // grown to `grownBytes` as a sector copy onto a larger disk leaves it.
  void MakeCopiedGpt(uint64_t grownBytes) {
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 96 * kMiB, .sectorSize = ss});
    pc.WriteMbr(0, {Part{.start = kMiB / ss, .count = 8 * kMiB / ss, .mbrType = 0x07}});
    pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = grownBytes, .sectorSize = ss});
    image = pc.Image(1);
    ASSERT_EQ(Shell("truncate -s 0 '" + image + "' && truncate -s " + std::to_string(64 * kMiB) + " '" + image + "'"),
              0);
    std::string out;
    ASSERT_TRUE(disk_fixture::WithLoopDevice(image, ss, [&](const std::string& dev) {
      EXPECT_EQ(Shell("sgdisk -n 1:1M:+20M -t 1:ef00 -c 1:'EFI system' -A 1:set:63 -n 2:0:+16M -t 2:0700 -c 2:Data " +
                          dev,
                      &out),
                0)
          << out;
    }));
    before = Partitions();
    ASSERT_EQ(Shell("truncate -s " + std::to_string(grownBytes) + " '" + image + "'"), 0);
  }
  // What sgdisk says of both partitions (GUIDs, places, attributes, names).
  std::string Partitions() {
    std::string all;
    disk_fixture::WithLoopDevice(image, ss, [&](const std::string& dev) {
      for (int i : {1, 2}) {
        std::string out;
        Shell("sgdisk -i " + std::to_string(i) + " " + dev, &out);
        all += out;
      }
    });
    return all;
  }
  std::string Verify(int* status) {
    std::string out;
    disk_fixture::WithLoopDevice(image, ss, [&](const std::string& dev) { *status = Shell("sgdisk -v " + dev + " 2>&1", &out); });
    return out;
  }
  void Boot() {
    pc.Boot();
    ReadDiskGeometry(PhysicalDiskNumber{1});
  }

  SimulatedPc pc;
  uint32_t ss = 512;
  std::string image;
  std::string before;
};

// Onto a disk 40 MiB larger: sgdisk finds no problem, the partitions are
// as they were, the backup header names the last sector and the protective
// entry covers the whole disk.
TEST_P(GptBackupMoveTest, MovesTheBackupTablesToTheLargerDisksEnd) {
  MakeCopiedGpt(104 * kMiB);
  int status = 0;
  std::string out = Verify(&status);
  ASSERT_NE(out.find("Problem"), std::string::npos) << "the grown copy must show the fault first:\n" << out;
  Boot();

  const GptMoveResult result = MoveGptBackupToDiskEnd(PhysicalDiskNumber{1});
  EXPECT_EQ(result.outcome, GptMoveOutcome::Moved) << result.problem;

  out = Verify(&status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  EXPECT_EQ(Partitions(), before);
  const uint64_t last = 104 * kMiB / ss - 1;
  const std::vector<uint8_t> mbr = pc.ReadBytes(1, 0, 512);
  EXPECT_EQ(mbr[446 + 4], 0xEE);
  EXPECT_EQ(Le32At(mbr, 446 + 12), last);
  // Nothing of the old backup header is left where the source ended.
  const std::vector<uint8_t> old = pc.ReadBytes(1, 64 * kMiB - ss, 8);
  EXPECT_EQ(std::string(old.begin(), old.end()), std::string(8, '\0'));
}

// Tables that fail their checks, an MBR disk and a GPT already at the end:
// nothing is written.
TEST_P(GptBackupMoveTest, LeavesDisksItCannotOrNeedNotMoveAlone) {
  struct Case {
    const char* what;
    uint64_t at;  // byte changed before the move (0: none)
    GptMoveOutcome outcome;
  } cases[] = {
      {"primary header CRC", ss + 16, GptMoveOutcome::Damaged},
      {"entry array", 2ull * ss + 60, GptMoveOutcome::Damaged},
  };
  MakeCopiedGpt(104 * kMiB);
  Boot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> byte = pc.ReadBytes(1, c.at, 1);
    const std::vector<uint8_t> original = byte;
    byte[0] ^= 0x5A;
    pc.WriteBytes(1, c.at, byte);
    const std::string sha = Sha(image);
    const GptMoveResult result = MoveGptBackupToDiskEnd(PhysicalDiskNumber{1});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_NE(result.problem.find("offset"), std::string::npos) << result.problem;
    EXPECT_EQ(Sha(image), sha);
    pc.WriteBytes(1, c.at, original);
  }
  ASSERT_EQ(MoveGptBackupToDiskEnd(PhysicalDiskNumber{1}).outcome, GptMoveOutcome::Moved);
  const std::string sha = Sha(image);
  EXPECT_EQ(MoveGptBackupToDiskEnd(PhysicalDiskNumber{1}).outcome, GptMoveOutcome::AtDiskEnd);
  EXPECT_EQ(Sha(image), sha);

  // Disk 0 holds an MBR.
  const std::string mbrSha = Sha(pc.Image(0));
  const GptMoveResult mbrResult = MoveGptBackupToDiskEnd(PhysicalDiskNumber{0});
  EXPECT_EQ(mbrResult.outcome, GptMoveOutcome::NotGpt) << mbrResult.problem;
  EXPECT_EQ(Sha(pc.Image(0)), mbrSha);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, GptBackupMoveTest, ::testing::Values(512u, 4096u));

}  // namespace
