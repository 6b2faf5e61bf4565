// The disk access layer on a simulated PC: device paths by number, transfers
// in 512-byte units on 512- and 4096-byte disks, the I/O error counter under
// injected faults, geometry, and the handle bookkeeping of the current disk.
#include "disk/disk_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "disk/raw_volume_io.h"
#include "fixture_images.h"
#include "platform/core/clock.h"
#include "platform/core/block_device.h"
#include "platform/core/kobject.h"
#include "platform/storage/device.h"
#include "platform/storage/volume_table.h"
#include "platform/ui/headless_driver.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::SimulatedPc;

// Every 512-byte unit of the image starts with its own index, so a buffer
// tells which units a transfer read.
void TagUnits(SimulatedPc& pc, int n, uint64_t units) {
  // The first 8 bytes of each unit hold its index as a 64-bit value; the other 504 bytes are
  // filled with 0x40 plus the index mod 64, so neighbouring units differ in their fill too.
  std::vector<uint8_t> bytes(units * 512, 0);
  for (uint64_t u = 0; u < units; ++u) {
    memcpy(&bytes[u * 512], &u, sizeof u);
    memset(&bytes[u * 512 + 8], static_cast<int>(0x40 + u % 64), 504);
  }
  // The tags are written from byte 0 of disk n and cover units times 512 bytes.
  pc.WriteBytes(n, 0, bytes);
}

// Value-initialises the global context so tables, counters and current-disk fields from an earlier
// test do not leak into this one.
void ResetContext() { DiskContext = DiskContextRecord{}; }

class DiskAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetContext(); }
  void TearDown() override {
    if (DiskContext.currentDiskOpen) CloseCurrentDisk();
  }
  SimulatedPc pc;
};

// Disks 10 and 12 exist but do not open, and disk 4 is absent, so only the existing single-digit
// disks 0, 3 and 9 open.
TEST_F(DiskAccessTest, DiskNumbersPatchTheSingleDigitOfTheDevicePath) {
  for (int n : {0, 3, 9, 10, 12}) pc.AddDisk(DiskSpec{.number = n, .sizeBytes = 8 << 20});
  pc.Boot();
  struct Case {
    int disk;
    bool opens;
  } cases[] = {{0, true}, {3, true}, {9, true}, {10, false}, {12, false}, {4, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.disk);
    HANDLE h = OpenDiskReadWrite(PhysicalDiskNumber{c.disk});
    EXPECT_EQ(h != nullptr, c.opens);
    EXPECT_EQ(DiskContext.currentDisk.value, c.disk) << "the read-write opener makes the disk current even on failure";
    EXPECT_EQ(DiskContext.currentDiskHandle, h);
    if (h) CloseCurrentDisk();
    // This opener does not make the disk current; its handle is closed on its own through
    // CloseDeviceHandle.
    HANDLE other = OpenDiskHandle(PhysicalDiskNumber{c.disk});
    EXPECT_EQ(other != nullptr, c.opens);
    if (other) {
      EXPECT_TRUE(CloseDeviceHandle(other));
    }
  }
  // A count back at 0 shows each successful open was matched by a close.
  EXPECT_EQ(DiskContext.openDiskCount, 0);
}

TEST_F(DiskAccessTest, NegativeDiskShowsNoDriveAndFails) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 8 << 20});
  pc.Boot();
  std::ostringstream log;
  platform::ui::Script script;
  script.answer("ok");
  // A non-null starting value lets the test see that the call really set the handle to nullptr.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  {
    platform::ui::DriverOptions options;
    options.log = &log;
    // The headless session answers the message the failed open raises with the scripted "ok" and
    // logs its text.
    platform::ui::HeadlessSession session(script, options);
    h = OpenDiskReadWrite(PhysicalDiskNumber{-1});
  }
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(log.str().find("open: No Drive"), std::string::npos) << log.str();
}

// The size is cylinders times heads times sectors per track times the multiplier, in 512-byte
// units: 1000*255*63 = 16065000, 100*16*63*8 = 806400 and 7*2*17 = 238.
TEST_F(DiskAccessTest, GeometryGivesTheCylinderBasedSizeAndCapsSectorsPerTrack) {
  struct Case {
    uint32_t sector;
    uint64_t cylinders;
    uint32_t heads, spt;
    uint64_t size;
    int32_t multiplier, storedSpt;
  } cases[] = {
      {512, 1000, 255, 63, 16065000, 1, 63},
      {4096, 100, 16, 63, 100ull * 16 * 63 * 8, 8, 63},
      {512, 7, 2, 17, 7 * 2 * 17, 1, 17},
  };
  int n = 0;
  for (auto& c : cases) {
    // Each image is 1 MiB larger than its cylinder area, so a size taken from the byte count would
    // not match.
    pc.AddDisk(DiskSpec{.number = n, .sizeBytes = c.cylinders * c.heads * c.spt * c.sector + (1 << 20),
                        .sectorSize = c.sector, .cylinders = c.cylinders, .tracksPerCylinder = c.heads,
                        .sectorsPerTrack = c.spt});
    ++n;
  }
  pc.Boot();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    auto& c = cases[i];
    EXPECT_EQ(ReadDiskGeometry(PhysicalDiskNumber{i}), c.size);
    // The multiplier is the native sector size over 512: 1 for 512-byte and 8 for 4096-byte
    // sectors.
    EXPECT_EQ(DiskContext.sectorMultiplier[i], c.multiplier);
    EXPECT_EQ(DiskContext.sectorsPerTrack[i], c.storedSpt);
    EXPECT_EQ(DiskContext.lastSectorsPerTrack, c.storedSpt);
    EXPECT_EQ(DiskContext.currentDisk.value, i);
    EXPECT_FALSE(DiskContext.currentDiskOpen) << "geometry closes the disk";
  }
  EXPECT_EQ(DiskContext.openDiskCount, 0);
  // A disk that is not there: 0, and the tables keep what they held.
  DiskContext.sectorMultiplier[7] = 5;
  EXPECT_EQ(ReadDiskGeometry(PhysicalDiskNumber{7}), 0u);
  EXPECT_EQ(DiskContext.sectorMultiplier[7], 5);
}

// machine.ini refuses more than 63 sectors per track, so a disk that reports
// 255 comes through the device layer's disk lookup.
TEST(DiskGeometryTest, ReportedSectorsPerTrackAboveSixtyThreeAreCappedButStillSizeTheDisk) {
  platform::machine::DiskConfig config;
  config.number = 0;
  config.sector_size = 512;
  config.cylinders = 1000;
  config.tracks_per_cylinder = 255;
  config.sectors_per_track = 255;
  // The disk is built directly, without machine.ini, so it can report 255 sectors per track; its 1
  // MiB backing device plays no part in the size.
  auto disk = std::make_shared<platform::machine::Disk>(
      config, std::make_shared<platform::MemoryBlockDevice>(1 << 20, 512), platform::machine::SmartPages{}, false);
  platform::storage::SetDiskLookup([disk](int n) { return n == 0 ? disk : nullptr; });
  // 1000*255*255 = 65025000 units: the uncapped 255 still sizes the disk while the stored value is
  // capped at 63.
  EXPECT_EQ(ReadDiskGeometry(PhysicalDiskNumber{0}), 1000ull * 255 * 255);
  EXPECT_EQ(DiskContext.sectorsPerTrack[0], 63);
  EXPECT_EQ(DiskContext.lastSectorsPerTrack, 63);
  EXPECT_EQ(DiskContext.sectorMultiplier[0], 1);
  // Clears the lookup so later tests see the simulated PC's disks again.
  platform::storage::SetDiskLookup(nullptr);
}

// The position counts native sectors and the count 512-byte units rounded up to whole native
// sectors: on the 4096-byte disk position 1 starts at unit 8, and count 9 becomes two sectors,
// 8192 bytes.
TEST_F(DiskAccessTest, TransfersCountFiveTwelveByteUnitsRoundedToNativeSectors) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20, .sectorSize = 512});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 1 << 20, .sectorSize = 4096});
  TagUnits(pc, 0, 64);
  TagUnits(pc, 1, 64);
  pc.Boot();
  // These calls fill the multiplier table that the transfers below rely on.
  ReadDiskGeometry(PhysicalDiskNumber{0});
  ReadDiskGeometry(PhysicalDiskNumber{1});
  struct Case {
    int disk;
    uint64_t position;
    int32_t count;
    uint64_t firstUnit;  // 512-byte unit of the image the transfer starts at
    size_t bytes;
  } cases[] = {
      {1, 1, 1, 8, 4096}, {1, 1, 9, 8, 8192}, {1, 0, 8, 0, 4096}, {0, 5, 3, 5, 1536}, {0, 0, 1, 0, 512},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disk " << c.disk << " pos " << c.position << " count " << c.count);
    ASSERT_NE(OpenDiskRead(PhysicalDiskNumber{c.disk}), nullptr);
    // The 0xCC fill beyond the expected length shows whether a transfer overran.
    std::vector<uint8_t> buffer(16384, 0xCC);
    EXPECT_EQ(ReadDiskSectors(buffer.data(), c.position, c.count), 0);
    auto expected = pc.ReadBytes(c.disk, c.firstUnit * 512, c.bytes);
    EXPECT_EQ(0, memcmp(buffer.data(), expected.data(), c.bytes));
    EXPECT_EQ(buffer[c.bytes], 0xCC) << "nothing beyond the rounded count";
    CloseCurrentDisk();
  }
  // None of the transfers above counted as an I/O error.
  EXPECT_EQ(DiskContext.ioErrorCount, 0);

  // Writing: the same addressing, checked against the image file.
  ASSERT_NE(OpenDiskReadWrite(PhysicalDiskNumber{1}), nullptr);
  std::vector<uint8_t> data(4096, 0x5A);
  WriteDiskSectors(data.data(), 3, 1);  // native sector 3 = byte 12288, one whole 4096-byte sector
  CloseCurrentDisk();
  EXPECT_EQ(pc.ReadBytes(1, 12288, 4096), data);
  // Byte 16384 starts native sector 4, which the one-sector write must leave alone.
  EXPECT_NE(pc.ReadBytes(1, 16384, 1)[0], 0x5A);
}

// No geometry is read here, so the disk's multiplier entry stays at its reset value.
TEST_F(DiskAccessTest, DiskWithoutGeometryReadsAndWritesNothing) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20});
  TagUnits(pc, 0, 8);
  pc.Boot();
  ASSERT_NE(OpenDiskReadWrite(PhysicalDiskNumber{0}), nullptr);
  std::vector<uint8_t> buffer(512, 0xCC);
  EXPECT_EQ(ReadDiskSectors(buffer.data(), 0, 1), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xCC));
  std::vector<uint8_t> zeros(512, 0);
  WriteDiskSectors(zeros.data(), 0, 1);
  // Byte 8 of unit 0 holds the 0x40 fill, so it would be 0 only if the write had gone through.
  EXPECT_NE(pc.ReadBytes(0, 8, 1)[0], 0) << "nothing was written";
  EXPECT_EQ(DiskContext.ioErrorCount, 0);
}

// A write that keeps failing raises the counter by 5, a failed read by 1, and a write over the end
// by 1; a count that is not positive returns -1 without counting.
TEST_F(DiskAccessTest, FailedTransfersRaiseTheErrorCounter) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20, .sectorSize = 512});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 1 << 20, .sectorSize = 4096});
  pc.SetIni("disk 0", "failing_writes", "100-110");
  pc.SetIni("disk 0", "unreadable", "200-201");
  pc.SetIni("disk 1", "failing_writes", "10");
  pc.Boot();
  // Disk 0 holds 2048 sectors of 512 bytes and disk 1 holds 256 of 4096 bytes, so positions 4096
  // and 256 lie past their ends.
  ReadDiskGeometry(PhysicalDiskNumber{0});
  ReadDiskGeometry(PhysicalDiskNumber{1});
  std::vector<uint8_t> buffer(8192, 0);
  struct Case {
    const char* what;
    int disk;
    bool write;
    uint64_t position;
    int32_t count;
    int32_t result;  // reads only
    int32_t added;
  } cases[] = {
      {"write that keeps failing", 0, true, 105, 1, 0, 5},
      {"write on a 4096-byte disk that keeps failing", 1, true, 10, 1, 0, 5},
      {"write that succeeds", 0, true, 120, 2, 0, 0},
      {"unreadable sector", 0, false, 200, 1, -1, 1},
      {"read past the end (the platform reports success with no bytes)", 0, false, 4096, 1, -1, 1},
      {"read on a 4096-byte disk past the end", 1, false, 256, 1, -1, 1},
      {"read that runs over the end (the platform brings the first half)", 0, false, 2047, 2, -1, 1},
      {"read on a 4096-byte disk that runs over the end", 1, false, 255, 9, -1, 1},
      {"write that runs over the end (refused whole, not tried again)", 0, true, 2047, 2, 0, 1},
      {"good read", 0, false, 202, 4, 0, 0},
      {"count not positive", 0, false, 0, -3, -1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(OpenDiskReadWrite(PhysicalDiskNumber{c.disk}), nullptr);
    // The counter is compared across one call, since it carries over between cases.
    int32_t before = DiskContext.ioErrorCount;
    if (c.write)
      WriteDiskSectors(buffer.data(), c.position, c.count);
    else
      EXPECT_EQ(ReadDiskSectors(buffer.data(), c.position, c.count), c.result);
    EXPECT_EQ(DiskContext.ioErrorCount - before, c.added);
    CloseCurrentDisk();
  }
}

// A 1024-byte transfer at kSize-512 runs 512 bytes past the end; at kSize-1024 it ends on the last
// byte.
TEST_F(DiskAccessTest, ByteTransfersThatRunOverTheEndFailAndWriteNothing) {
  constexpr uint64_t kSize = 1 << 20;
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = kSize, .sectorSize = 512});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = kSize, .sectorSize = 4096});
  TagUnits(pc, 0, kSize / 512);
  TagUnits(pc, 1, kSize / 512);
  pc.Boot();
  for (int disk : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "disk " << disk);
    ReadDiskGeometry(PhysicalDiskNumber{disk});
    ASSERT_NE(OpenDiskReadWrite(PhysicalDiskNumber{disk}), nullptr);
    // Byte transfers need the multiplier that the geometry read has just filled.
    ASSERT_TRUE(EnsureSectorMultiplier(PhysicalDiskNumber{disk}));
    std::vector<uint8_t> data(1024, 0xEE), back(1024, 0);
    // The last 8192 bytes cover two native sectors on the 4096-byte disk, so a partly written
    // sector would also show.
    auto tail = pc.ReadBytes(disk, kSize - 8192, 8192);
    EXPECT_FALSE(WriteCurrentDiskBytes(kSize - 512, data.data(), data.size()));
    EXPECT_EQ(pc.ReadBytes(disk, kSize - 8192, 8192), tail) << "nothing of it was written";
    EXPECT_FALSE(ReadCurrentDiskBytes(kSize - 512, back.data(), back.size()));
    // The same transfer ending at the last byte goes through.
    EXPECT_TRUE(WriteCurrentDiskBytes(kSize - 1024, data.data(), data.size()));
    EXPECT_TRUE(ReadCurrentDiskBytes(kSize - 1024, back.data(), back.size()));
    EXPECT_EQ(back, data);
    EXPECT_EQ(pc.ReadBytes(disk, kSize - 1024, 1024), data);
    CloseCurrentDisk();
  }
}

TEST_F(DiskAccessTest, ReadOnlyOpenTriesThreeTimesTwoHundredMillisecondsApart) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 1 << 20});
  pc.SetIni("disk 1", "open_fails", "yes");
  pc.Boot();
  uint64_t before = platform::Clock::instance().now_ms();
  EXPECT_EQ(OpenDiskRead(PhysicalDiskNumber{1}), nullptr);
  // Three failed tries advance the clock by exactly 600 ms, 200 ms for each try.
  EXPECT_EQ(platform::Clock::instance().now_ms() - before, 600u);
  before = platform::Clock::instance().now_ms();
  EXPECT_NE(OpenDiskRead(PhysicalDiskNumber{0}), nullptr);
  // A first try that succeeds waits not at all.
  EXPECT_EQ(platform::Clock::instance().now_ms() - before, 0u);
  CloseCurrentDisk();
}

// Each opener, when asked for the absent disk 5, closes the handle it held before failing.
TEST_F(DiskAccessTest, FailedOpensCloseTheHandleTheyReplace) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20});
  pc.Boot();
  struct Case {
    const char* what;
    HANDLE (*open)(PhysicalDiskNumber);
    int32_t currentAfter;  // the read-only opener keeps the current disk, the other takes the number
  } cases[] = {{"read-only", OpenDiskRead, 0}, {"read-write", OpenDiskReadWrite, 5}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh context so the two openers do not affect each other.
    DiskContext = DiskContextRecord{};
    HANDLE first = c.open(PhysicalDiskNumber{0});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(c.open(PhysicalDiskNumber{5}), nullptr);
    EXPECT_EQ(DiskContext.currentDisk.value, c.currentAfter);
    EXPECT_EQ(DiskContext.currentDiskHandle, nullptr);
    // CloseHandle fails because the failed open already closed the first handle.
    EXPECT_FALSE(CloseHandle(first)) << "the replaced handle was closed, not leaked";
    EXPECT_EQ(DiskContext.openDiskCount, 1);
    // The current handle is now nullptr, and closing the current disk refuses it.
    EXPECT_FALSE(CloseCurrentDisk()) << "a failed open's 0 is not closed";
  }
}

// After a close the field still holds the old value, so a second close must not close that value
// again; it may now belong to another handle.
TEST_F(DiskAccessTest, ClosingTheCurrentDiskTwiceClosesItOnce) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20});
  TagUnits(pc, 0, 4);
  pc.Boot();
  HANDLE h = OpenDiskRead(PhysicalDiskNumber{0});
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(CloseCurrentDisk());
  EXPECT_EQ(DiskContext.currentDiskHandle, h) << "the field keeps the closed value";
  HANDLE other = OpenDiskHandle(PhysicalDiskNumber{0});  // may be given the same handle value again
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(CloseCurrentDisk());
  std::vector<uint8_t> buffer(512);
  // On a 512-byte disk sector 2 is byte 1024, which the buffer is compared against.
  EXPECT_EQ(ReadSectorsAt(other, buffer.data(), 2, 1), 512u) << "the second close left the new handle alone";
  EXPECT_EQ(buffer, pc.ReadBytes(0, 1024, 512));
  CloseDeviceHandle(other);
}

// The helpers count 512-byte units with no multiplier: ReadSectorsAt at 8 reads from byte 4096,
// and 9 would be byte 4608, not aligned to 4096.
TEST_F(DiskAccessTest, SectorHelpersUseNoMultiplierAndSignExtendTheirPositions) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1 << 20, .sectorSize = 4096});
  TagUnits(pc, 0, 64);
  pc.Boot();
  HANDLE h = OpenDiskHandle(PhysicalDiskNumber{0});
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(ReadSectorsAt(h, buffer.data(), 8, 8), 4096u);
  EXPECT_EQ(buffer, pc.ReadBytes(0, 4096, 4096));
  EXPECT_EQ(ReadSectorsAt(h, buffer.data(), 9, 8), 0u) << "an unbuffered handle refuses a misaligned offset";

  struct Case {
    int32_t sector, offset;
    int64_t position;  // where the pointer lands, -1 when the move is refused
    bool narrow;
  } cases[] = {
      {8, 0, 4096, false},       {-1, 4608, 4096, false},      {4, 2048, 4096, false},
      {0x400000, 0, 1ll << 31, false},  // 2 GiB: fine in 64 bits
      {0x400000, 0, -1, true},          // the 32-bit form wraps to a negative position
      {16, 0, 8192, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sector << " + " << c.offset << (c.narrow ? " narrow" : ""));
    LARGE_INTEGER zero{}, at{};
    SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
    EXPECT_EQ(c.narrow ? SeekSector32(h, c.sector, c.offset) : SeekSector(h, c.sector, c.offset), 0);
    SetFilePointerEx(h, zero, &at, FILE_CURRENT);
    // A refused move leaves the pointer at 0, where each case reset it.
    EXPECT_EQ(at.QuadPart, c.position < 0 ? 0 : c.position);
  }
  EXPECT_EQ(CloseFileHandle(h), 0);
}

// The FAT32 partition (type 0x0C) starts at sector 2048, is 100 MiB long and appears as C:.
TEST_F(DiskAccessTest, FileHelpersOpenCreateAndTransfer) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 128ull << 20});
  pc.WriteMbr(0, {{.start = 2048, .count = 100 << 11, .mbrType = 0x0C, .fs = "fat32",
                   .files = {{"/old.txt", "0123456789"}}}});
  pc.Boot();
  struct Case {
    const char* what;
    HANDLE (*open)(LPCWSTR);
    const char16_t* path;
    bool opens;
  } cases[] = {
      {"read", OpenFileRead, u"C:\\old.txt", true},
      {"read a missing file", OpenFileRead, u"C:\\none.txt", false},
      {"read and write", OpenFileReadWrite, u"C:\\old.txt", true},
      {"read and write, share read", OpenFileReadWriteShareRead, u"C:\\old.txt", true},
      {"unbuffered", OpenFileUnbuffered, u"C:\\old.txt", true},
      {"unbuffered, missing", OpenFileUnbuffered, u"C:\\none.txt", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = c.open(c.path);
    // The file openers report failure as INVALID_HANDLE_VALUE, not nullptr as the disk openers do.
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) CloseFileHandle(h);
  }
  // Sharing: while a writer that shares only reading holds the file, a second writer is refused.
  HANDLE exclusive = OpenFileReadWriteShareRead(u"C:\\old.txt");
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenFileReadWrite(u"C:\\old.txt"), INVALID_HANDLE_VALUE);
  HANDLE reader = OpenFileRead(u"C:\\old.txt");
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader that shares writing may join";
  if (reader != INVALID_HANDLE_VALUE) CloseFileHandle(reader);
  CloseFileHandle(exclusive);

  // Create always truncates; the bytes reach the image (mtools reads them back).
  HANDLE out = CreateFileForWrite(u"C:\\old.txt");
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  // After truncation the file holds only these 3 bytes; seeking to byte 1 and reading gives "bc",
  // so none of the old ten bytes remain.
  EXPECT_EQ(WriteFileBytes(out, 3, "abc"), 3u);
  EXPECT_EQ(SeekSector(out, 0, 1), 0);
  char back[8] = {};
  EXPECT_EQ(ReadFileBytes(out, 8, back), 2u);
  EXPECT_EQ(std::string(back), "bc");
  EXPECT_EQ(ReadFileBytes(out, 8, back), 0u) << "end of file";
  CloseFileHandle(out);
  HANDLE fresh = CreateFileForWrite(u"C:\\new.txt");
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteFileBytes(fresh, 5, "fresh"), 5u);
  CloseFileHandle(fresh);
  platform::storage::NotifyRawAccess(0, 0, 128ull << 20, platform::storage::RawAccess::Read);  // flush the driver
  // The volume image is taken after the flush, so mtype and fsck.fat see the written files.
  std::string volume = pc.ExtractVolume(0, 2048, 100 << 11, "c.fat");
  std::string text;
  EXPECT_EQ(disk_fixture::Shell("mtype -i " + volume + " ::/old.txt", &text), 0);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(disk_fixture::Shell("mtype -i " + volume + " ::/new.txt", &text), 0);
  EXPECT_EQ(text, "fresh");
  // The file writes leave the FAT volume clean.
  EXPECT_EQ(disk_fixture::Shell("fsck.fat -n " + volume), 0);
}

}  // namespace
