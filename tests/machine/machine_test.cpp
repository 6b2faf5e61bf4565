/*
 * Tests the machine layer, which reads a folder's machine.ini, opens each listed disk from an
 * image file or a host block device, and reports every disk it could not open with a reason. Each
 * test writes machine.ini and image files into a fresh temporary folder, then calls Machine::open,
 * AddDiskToMachine, SetDiskAttached or poll and checks disks(), missing_disks() and the text in
 * machine.log. The fault tests run once for each sector size and check which sectors fail reads or
 * writes and which error code is left set. Tests that need loop devices, mounts or mknod skip when
 * the host cannot provide them. Those that mount ext4 end by unmounting and running fsck.ext4, to
 * show the host's file system was left sound.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/core/error.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "tests/support/host_mounts.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

using namespace platform::machine;
namespace fs = std::filesystem;

namespace {

// The scratch folder is made in the member initialiser and removed with all its contents in the
// destructor. A failing ASSERT returns from the test body, so the destructor still runs and still
// cleans up.
struct TempFolder {
  std::string path = test_support::MakeTempFolder("machine-test");
  ~TempFolder() { fs::remove_all(path); }
};

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the caller's next step reads it or opens a machine on it. An existing file is
  // replaced.
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
  // Reads the whole file byte for byte through istreambuf_iterator. A missing file gives an empty
  // string, because the stream fails at once.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only number, size and sector size are set. A size of 0 means no --size was given: AddDisk then
// needs an existing image or a device, and the AddDiskErrors cases expect "does not exist and no
// --size was given" without one.
DiskConfig image_disk(int number, uint64_t size, uint32_t sector = 512) {
  DiskConfig d;
  d.number = number;
  d.size = size;
  d.sector_size = sector;
  return d;
}

// Host identity to the end of the chain. A loop device over a loop device
// over disk 0's image, listed as disk 1 (either way round), is disk 0: the
// machine is refused naming both, and simpc add-disk refuses the line. An
// `image =` file behind a loop device whose ext4 the host has mounted,
// directly or through a second loop device, is the host's: the disk is
// missing with the mount named, and add-disk refuses it; the mounted file
// system stays sound (fsck.ext4). An image behind a loop device nobody
// mounts is a disk as any other.
TEST(Machine, LoopChainsAreFollowedToTheFileAtTheirEnd) {
  TempFolder t;
  // A 1 MiB all-zero image: the file at the far end of the loop chain.
  write_file(t.path + "/a.img", std::string(1 << 20, '\0'));
  test_support::LoopDevice inner(t.path + "/a.img");
  if (!inner.ok()) GTEST_SKIP() << "needs root and free loop devices";
  // The outer loop device sits over the inner one's node, so reaching a.img from outer.path()
  // takes two steps.
  test_support::LoopDevice outer(inner.path());
  if (!outer.ok()) GTEST_SKIP() << "this host stacks no loop devices";
  // Both orders are tried, so the identity check cannot depend on which disk is listed first.
  for (const std::string& ini : {"[disk 0]\nimage = a.img\n[disk 1]\ndevice = " + outer.path() + "\n",
                                 "[disk 0]\ndevice = " + outer.path() + "\n[disk 1]\nimage = a.img\n"}) {
    SCOPED_TRACE(ini);
    write_file(t.path + "/machine.ini", ini);
    std::string error;
    // A duplicate makes the whole open fail, rather than leaving one disk missing.
    EXPECT_FALSE(Machine::open(t.path, &error));
    EXPECT_NE(error.find("one host file"), std::string::npos) << error;
    EXPECT_NE(error.find(outer.path()), std::string::npos) << error;
    EXPECT_NE(error.find(t.path + "/a.img"), std::string::npos) << error;
  }
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = a.img\n");
  // Size 0 with a device named means add-disk creates no image and only checks whether the device
  // is already disk 0.
  DiskConfig d = image_disk(1, 0);
  d.device = outer.path();
  std::string error;
  EXPECT_FALSE(AddDiskToMachine(t.path, d, &error));
  EXPECT_NE(error.find("is disk 0 (" + t.path + "/a.img) already"), std::string::npos) << error;

  // Images the host mounts through loop devices.
  const std::string direct = t.path + "/direct.img", stacked = t.path + "/stacked.img";
  // Two 16 MiB images, each with its own ext4. `direct` is mounted through one loop device, and
  // `stacked` through a loop device over a loop device, so its mount sits two links away from the
  // file.
  ASSERT_EQ(test_support::Shell("truncate -s 16M " + direct + " " + stacked + " && mkfs.ext4 -q " + direct +
                                " && mkfs.ext4 -q " + stacked),
            0);
  test_support::LoopDevice one(direct), lower(stacked);
  ASSERT_TRUE(one.ok() && lower.ok());
  test_support::LoopDevice upper(lower.path());
  ASSERT_TRUE(upper.ok());
  // Loop devices alone may be available while mounting ext4 in the temp folder is not; then the
  // rest cannot be checked.
  if (!one.Mount(one.path(), t.path + "/mnt1") || !upper.Mount(upper.path(), t.path + "/mnt2"))
    GTEST_SKIP() << "this host mounts no ext4 here";
  // Content written through the mount, so fsck at the end checks a file system that holds real
  // data.
  write_file(t.path + "/mnt1/keep.txt", "the host's file");
  // Disk 2 is a.img, which is still behind `inner` and `outer` but never mounted, so it must open
  // while disks 0 and 1 stay missing.
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = direct.img\n[disk 1]\nimage = stacked.img\n[disk 2]\nimage = a.img\n");
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_FALSE(m->disk(0));
  EXPECT_FALSE(m->disk(1));
  EXPECT_TRUE(m->disk(2)) << "attached to a loop device, but used by nobody";
  const auto missing = m->missing_disks();
  ASSERT_EQ(missing.size(), 2u);
  // The reason spells out the chain: image, the loop device it backs, and that device's mount
  // point and file-system type. For `stacked` the named device is the upper loop device, the one
  // actually mounted.
  EXPECT_NE(missing[0].reason.find(direct + " backs " + one.path() + ", and " + one.path() + " is mounted at " + t.path +
                                   "/mnt1 (ext4)"),
            std::string::npos)
      << missing[0].reason;
  EXPECT_NE(missing[1].reason.find(stacked + " backs " + upper.path() + ", and " + upper.path() + " is mounted at " +
                                   t.path + "/mnt2 (ext4)"),
            std::string::npos)
      << missing[1].reason;
  // The opened machine is dropped before machine.ini is rewritten for the add-disk checks.
  m.reset();
  for (const std::string& image : {direct, stacked}) {
    // A machine.ini that lists no disks, so disk 5 cannot clash with another disk and only the
    // host-mount check can refuse it.
    write_file(t.path + "/machine.ini", "[machine]\n");
    DiskConfig e = image_disk(5, 0);
    e.image = image;
    EXPECT_FALSE(AddDiskToMachine(t.path, e, &error)) << image;
    // Only the prefix "/dev/loop" is matched, because the loop device number varies with the host.
    EXPECT_NE(error.find(image + " backs /dev/loop"), std::string::npos) << error;
  }
  std::string out;
  // The steps are chained with &&, so the first failing step makes the exit status nonzero. sync
  // flushes the mount before umount, fsck -n checks without changing anything, and 2>&1 puts
  // fsck's complaints into `out` for the failure message.
  EXPECT_EQ(test_support::Shell("sync -f " + t.path + "/mnt1 && umount " + t.path + "/mnt1 && fsck.ext4 -n " + direct +
                                    " 2>&1 && umount " + t.path + "/mnt2 && fsck.ext4 -n " + stacked + " 2>&1",
                                &out),
            0)
      << out;
}

}  // namespace

TEST(Machine, AddDiskCreatesSparseImageAndOpens) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(CreateMachineFolder(t.path, &error)) << error;
  EXPECT_FALSE(CreateMachineFolder(t.path, &error));
  EXPECT_NE(error.find("already holds a machine"), std::string::npos);
  // 8 GiB for disk 0 and 1 GiB with 4096-byte sectors for disk 3. A second disk 3, of any size, is
  // refused.
  ASSERT_TRUE(AddDiskToMachine(t.path, image_disk(0, 8ull << 30), &error)) << error;
  ASSERT_TRUE(AddDiskToMachine(t.path, image_disk(3, 1ull << 30, 4096), &error)) << error;
  EXPECT_FALSE(AddDiskToMachine(t.path, image_disk(3, 1ull << 30), &error));
  EXPECT_NE(error.find("disk 3 already exists"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(stat((t.path + "/disk0.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 8ull << 30);
  // st_blocks counts 512-byte units, so fewer than 1 MiB allocated for an 8 GiB file shows the
  // image was made sparse rather than written out.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1ull << 20);  // sparse

  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  ASSERT_EQ(m->disks().size(), 2u);
  auto d0 = m->disk(0);
  ASSERT_TRUE(d0);
  EXPECT_EQ(d0->size(), 8ull << 30);
  auto g = d0->geometry();
  // Expected geometry: 255 heads and 63 sectors per track. Cylinders are the whole number of
  // 255*63*sector-size units: 8589934592 / 8225280 = 1044.33, so 1044.
  EXPECT_EQ(g.tracks_per_cylinder, 255u);
  EXPECT_EQ(g.sectors_per_track, 63u);
  EXPECT_EQ(g.bytes_per_sector, 512u);
  EXPECT_EQ(g.cylinders, (8ull << 30) / (255 * 63 * 512));  // 1044
  auto d3 = m->disk(3);
  ASSERT_TRUE(d3);
  EXPECT_EQ(d3->sector_size(), 4096u);
  // With 4096-byte sectors one cylinder is 65802240 bytes, so 1 GiB gives 16 cylinders.
  EXPECT_EQ(d3->geometry().cylinders, (1ull << 30) / (255 * 63 * 4096ull));
  // Disk numbers need not be contiguous. Disk 1 was never added, so it is simply absent and
  // disks() holds the two added disks.
  EXPECT_FALSE(m->disk(1));
  // No smart_identify line was written, so the disk reports no S.M.A.R.T. data.
  EXPECT_FALSE(d0->smart().present());
}

TEST(Machine, OpenErrorsAreClear) {
  TempFolder t;
  std::string error;
  // A missing folder and a folder without machine.ini are refused with different messages.
  EXPECT_FALSE(Machine::open(t.path + "/nope", &error));
  EXPECT_NE(error.find("does not exist"), std::string::npos);
  EXPECT_FALSE(Machine::open(t.path, &error));
  EXPECT_NE(error.find("has no machine.ini"), std::string::npos);
  // An invalid sector_size is treated as a configuration error that fails the whole open, unlike
  // the per-disk failures of the next test.
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = ok.img\nsector_size = 2048\n");
  EXPECT_FALSE(Machine::open(t.path, &error));
  EXPECT_NE(error.find("512 or 4096"), std::string::npos) << error;
}

// A disk that cannot be opened is missing, named with its reason, and the rest
// of the machine opens: disk 1 always opens beside the broken disk 0.
TEST(Machine, AnUnopenableDiskIsMissingAndTheRestOpens) {
  TempFolder t;
  struct Case {
    const char* disk0;
    const char* expect;
  } cases[] = {
      {"image = missing.img", "disk 0: image"},
      {"image = odd.img", "not a whole number of 512-byte sectors"},
      {"device = /dev/null", "/dev/null is not a block device"},
      {"device = /dev/does-not-exist", "is not a block device"},
      {"image = ok.img\nsmart_identify = short.hex", "a S.M.A.R.T. page holds 512 bytes, found 3"},
      {"image = ok.img\nsmart_identify = bad.hex", "'z' is not a hex digit"},
      {"image = ok.img\nsmart_identify = none.hex", "cannot read S.M.A.R.T. page"},
      // Files the folder names are read bounded: no endless device, no FIFO
      // that would block, nothing absurdly large.
      {"image = ok.img\nsmart_identify = /dev/zero", "/dev/zero is not a regular file"},
      {"image = ok.img\nsmart_identify = fifo.hex", "fifo.hex is not a regular file"},
      {"image = ok.img\nsmart_identify = huge.hex", "more than the 65536"},
      {"image = /dev/zero", "/dev/zero is not a regular file"},
  };
  // A FIFO with no writer would block a plain read, so it must be refused by file type before any
  // read.
  ASSERT_EQ(mkfifo((t.path + "/fifo.hex").c_str(), 0600), 0);
  // 1 MiB of '0' characters, well past the 65536 limit expected in the message.
  write_file(t.path + "/huge.hex", std::string(1 << 20, '0'));
  // 1000 bytes is one 512-byte sector plus 488 bytes, so it is not a whole number of sectors.
  write_file(t.path + "/odd.img", std::string(1000, '\0'));
  write_file(t.path + "/ok.img", std::string(4096, '\0'));
  write_file(t.path + "/other.img", std::string(8192, '\0'));
  // short.hex holds three bytes instead of 512, and bad.hex fails at its first 'z'. none.hex is
  // never created, which makes the "cannot read" case.
  write_file(t.path + "/short.hex", "01 02 03\n");
  write_file(t.path + "/bad.hex", "01 zz\n");
  for (auto& c : cases) {
    SCOPED_TRACE(c.disk0);
    // The log is removed before each case, so the check at the end of the loop finds only lines
    // written by this open.
    fs::remove(t.path + "/machine.log");
    write_file(t.path + "/machine.ini",
               std::string("[disk 0]\n") + c.disk0 + "\n[disk 1]\nimage = other.img\n");
    std::string error;
    auto m = Machine::open(t.path, &error);
    ASSERT_TRUE(m) << error;
    EXPECT_FALSE(m->disk(0));
    ASSERT_TRUE(m->disk(1));
    EXPECT_EQ(m->disk(1)->size(), 8192u);
    // disks() lists only opened disks, so the broken disk 0 appears only in missing_disks().
    ASSERT_EQ(m->disks().size(), 1u);
    auto missing = m->missing_disks();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].number, 0);
    EXPECT_NE(missing[0].reason.find(c.expect), std::string::npos) << "got: " << missing[0].reason;
    EXPECT_NE(read_file(m->log_path()).find(c.expect), std::string::npos);
  }
  // Once the image is whole again, the next change to machine.ini finds it.
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = odd.img\n[disk 1]\nimage = other.img\n");
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  ASSERT_EQ(m->missing_disks().size(), 1u);
  // 1024 bytes is two whole 512-byte sectors.
  write_file(t.path + "/odd.img", std::string(1024, '\0'));
  // The added blank line makes this machine.ini text differ from the one already read. poll then
  // sees a change and tries disk 0 again against the now whole image.
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = odd.img\n\n[disk 1]\nimage = other.img\n");
  EXPECT_EQ(m->poll().attached, std::vector<int>{0});
  EXPECT_TRUE(m->disk(0));
  EXPECT_TRUE(m->missing_disks().empty());
}

TEST(Machine, LogIsNeverWrittenThroughASymlink) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(CreateMachineFolder(t.path, &error)) << error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  write_file(t.path + "/elsewhere.txt", "precious\n");
  // The log path is replaced by a symbolic link to another file. Writing through the link would
  // overwrite "precious".
  fs::remove(m->log_path());
  fs::create_symlink(t.path + "/elsewhere.txt", m->log_path());
  m->log("test", "one line");
  EXPECT_EQ(read_file(t.path + "/elsewhere.txt"), "precious\n");
  // A plain log file is appended to as before.
  fs::remove(m->log_path());
  m->log("test", "one line");
  EXPECT_NE(read_file(m->log_path()).find("test: one line"), std::string::npos);
}

TEST(Machine, IniWithByteOrderMarkAndSpecialIniFile) {
  TempFolder t;
  write_file(t.path + "/ok.img", std::string(4096, '\0'));
  // A UTF-8 byte order mark before the first section header must be skipped, or the header would
  // not be recognised.
  write_file(t.path + "/machine.ini", "\xEF\xBB\xBF[disk 0]\nimage = ok.img\n");
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_TRUE(m->disk(0));
  fs::remove(t.path + "/machine.ini");
  // A FIFO named machine.ini would block a read, so the open is refused by file type.
  ASSERT_EQ(mkfifo((t.path + "/machine.ini").c_str(), 0600), 0);
  EXPECT_FALSE(Machine::open(t.path, &error));
  EXPECT_NE(error.find("machine.ini is not a regular file"), std::string::npos) << error;
}

TEST(Machine, SmartPagesFromHex) {
  TempFolder t;
  std::string hex;
  // Builds 512 bytes as hex, where byte i is i & 0xFF, written 16 to a row with a trailing "# row"
  // comment. The parser must skip the spaces, newlines and comments.
  for (int i = 0; i < 512; ++i) {
    char b[4];
    snprintf(b, sizeof b, "%02x", i & 0xFF);
    hex += b;
    hex += (i % 16 == 15) ? "  # row\n" : " ";
  }
  write_file(t.path + "/id.hex", hex);
  write_file(t.path + "/ok.img", std::string(4096, '\0'));
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = ok.img\nsmart_identify = id.hex\nsmart_attributes = id.hex\n");
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  auto& s = m->disk(0)->smart();
  ASSERT_TRUE(s.present());
  ASSERT_EQ(s.identify.size(), 512u);
  EXPECT_EQ(s.identify[0], 0);
  EXPECT_EQ(s.identify[17], 17);
  // 511 & 0xFF is 255, so the last byte shows all 512 were read in order.
  EXPECT_EQ(s.identify[511], 255);
  // The same file names both pages, so both hold the same bytes. No smart_thresholds line is
  // given, so that page stays empty.
  EXPECT_EQ(s.attributes, s.identify);
  EXPECT_TRUE(s.thresholds.empty());
}

// The parameter is the sector size in bytes. Each case's offsets are sector numbers times this
// size.
class MachineFaults : public ::testing::TestWithParam<uint32_t> {};

// Sectors 10 through 12 and sector 40 fail reads with ERROR_CRC, and sector 20 fails writes with
// ERROR_WRITE_FAULT. After two refused lock attempts, locks are granted.
TEST_P(MachineFaults, ReadsAndWritesFailOnListedRangesOnly) {
  uint32_t ss = GetParam();
  TempFolder t;
  write_file(t.path + "/d.img", std::string(64 * ss, '\0'));
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = d.img\nsector_size = " + std::to_string(ss) +
                                          "\nunreadable = 10-12, 40\nfailing_writes = 20\nlock_refusals = 2\n");
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  auto disk = m->disk(0);
  auto dev = disk->device();
  std::vector<uint8_t> buf(4 * ss, 0x5A);
  struct {
    uint64_t sector;
    size_t sectors;
    bool read_ok;
    bool write_ok;
  } cases[] = {
      {0, 4, true, true},    {6, 4, true, true},   {7, 4, false, true},  {10, 1, false, true},
      {12, 1, false, true},  {13, 4, true, true},  {17, 4, true, false}, {20, 1, true, false},
      {21, 4, true, true},   {40, 1, false, true}, {39, 1, true, true},  {41, 1, true, true},
  };
  for (auto& c : cases) {
    // Clearing the last error before each call means a code left by an earlier call cannot satisfy
    // the check.
    SetLastError(0);
    bool r = dev->read_at(c.sector * ss, buf.data(), c.sectors * ss);
    EXPECT_EQ(r, c.read_ok) << "read sector " << c.sector;
    if (!c.read_ok) {
      EXPECT_EQ(GetLastError(), ERROR_CRC);
    }
    SetLastError(0);
    bool w = dev->write_at(c.sector * ss, buf.data(), c.sectors * ss);
    EXPECT_EQ(w, c.write_ok) << "write sector " << c.sector;
    if (!c.write_ok) {
      EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    }
  }
  // A byte-granular read inside sector 9 is fine; one ending in sector 10 is not.
  EXPECT_TRUE(dev->read_at(9 * ss + 3, buf.data(), ss - 3));
  EXPECT_FALSE(dev->read_at(9 * ss + 3, buf.data(), ss - 2));
  // Past the end stays a bounds error, not a fault.
  SetLastError(0);
  // The image holds 64 sectors, so offset 64*ss is its end. Reading there gives a bounds error,
  // not a listed fault.
  EXPECT_FALSE(dev->read_at(64 * ss, buf.data(), ss));
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);

  // lock_refusals = 2 refuses exactly the first two try_lock calls. Every later call is granted.
  EXPECT_FALSE(disk->try_lock());
  EXPECT_FALSE(disk->try_lock());
  EXPECT_TRUE(disk->try_lock());
  EXPECT_TRUE(disk->try_lock());
}

// A flaky range fails the first read that touches it, whatever its size or
// start, and reads well from then on; an unreadable sector beside it stays
// unreadable; writes are never refused. Each row is one read, in order.
TEST_P(MachineFaults, AFlakyRangeFailsItsFirstReadOnly) {
  uint32_t ss = GetParam();
  TempFolder t;
  std::string bytes(64 * ss, '\0');
  // Byte i is (i*7 + i/ss) truncated to 8 bits. The i/ss term shifts the pattern from one sector
  // to the next; with ss = 512, byte 0 is 0 and byte 512 is 3585 mod 256 = 1. Data read from the
  // wrong sector therefore does not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / ss);
  write_file(t.path + "/d.img", bytes);
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = d.img\nsector_size = " + std::to_string(ss) +
                                          "\nflaky_reads = 10-12, 20, 30\nunreadable = 31\n");
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  auto dev = m->disk(0)->device();
  std::vector<uint8_t> buf(4 * ss);
  struct {
    uint64_t sector;
    size_t sectors;
    bool direct;
    bool read_ok;
  } reads[] = {
      {0, 4, false, true},   {9, 1, false, true},   {8, 4, false, false},  // touches 10-12: fails once
      {12, 1, false, true},  {10, 3, true, true},   {18, 4, true, false},  // 20 fails on the direct path
      {20, 1, false, true},  {19, 2, true, true},   {29, 2, false, false}, // 30, beside unreadable 31
      {30, 1, false, true},  {31, 1, false, false}, {31, 1, true, false},  // 31 never reads
  };
  // The rows depend on each other: a flaky range fires only on the first read that touches it, so
  // reordering rows changes the expected results.
  for (auto& r : reads) {
    SCOPED_TRACE("read of " + std::to_string(r.sectors) + " at sector " + std::to_string(r.sector));
    SetLastError(0);
    // The buffer is zeroed first, so a read reported as successful must actually supply the
    // image's bytes.
    std::fill(buf.begin(), buf.end(), 0);
    const size_t length = r.sectors * ss;
    bool ok = r.direct ? dev->read_direct(r.sector * ss, buf.data(), length)
                       : dev->read_at(r.sector * ss, buf.data(), length);
    EXPECT_EQ(ok, r.read_ok);
    if (!ok) {
      EXPECT_EQ(GetLastError(), ERROR_CRC);
    } else {
      // A successful read must return exactly the image bytes at that sector offset. A read that
      // succeeds after its flaky failure must not return stale or zeroed data.
      EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + r.sector * ss, length)) << "the bytes read";
    }
  }
  // Writes over the flaky range at 10 to 12 are accepted, because flaky_reads affects reads only.
  EXPECT_TRUE(dev->write_at(10 * ss, buf.data(), 3 * ss));
}

// Each MachineFaults test runs twice, with 512-byte and with 4096-byte sectors.
INSTANTIATE_TEST_SUITE_P(SectorSizes, MachineFaults, ::testing::Values(512u, 4096u));

TEST(Machine, PollSeesAttachAndDetach) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(CreateMachineFolder(t.path, &error));
  ASSERT_TRUE(AddDiskToMachine(t.path, image_disk(0, 1 << 20), &error)) << error;
  ASSERT_TRUE(AddDiskToMachine(t.path, image_disk(1, 1 << 20), &error)) << error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  // Nothing has changed since the open, so poll reports neither attached nor detached disks.
  EXPECT_TRUE(m->poll().empty());

  ASSERT_TRUE(SetDiskAttached(t.path, 1, false, &error)) << error;
  auto c = m->poll();
  EXPECT_EQ(c.detached, std::vector<int>{1});
  EXPECT_TRUE(c.attached.empty());
  EXPECT_FALSE(m->disk(1));
  // A change is reported by one poll only. The next poll, with machine.ini unchanged, is empty.
  EXPECT_TRUE(m->poll().empty());  // nothing new

  ASSERT_TRUE(AddDiskToMachine(t.path, image_disk(5, 1 << 20), &error)) << error;
  ASSERT_TRUE(SetDiskAttached(t.path, 1, true, &error)) << error;
  c = m->poll();
  // Disk 5 was added and disk 1 reattached between two polls, and they are reported together in
  // ascending order.
  EXPECT_EQ(c.attached, (std::vector<int>{1, 5}));
  ASSERT_EQ(m->disks().size(), 3u);
  // disks() is in disk-number order, 0, 1 and 5, so index 2 is disk 5.
  EXPECT_EQ(m->disks()[2]->number(), 5);

  // Only disks already listed in machine.ini can be attached or detached.
  EXPECT_FALSE(SetDiskAttached(t.path, 9, true, &error));
  EXPECT_NE(error.find("disk 9 is not listed"), std::string::npos);

  // A broken edit is logged and changes nothing.
  write_file(t.path + "/machine.ini", "[disk 0\n");
  EXPECT_TRUE(m->poll().empty());
  EXPECT_EQ(m->disks().size(), 3u);
  // The log holds the attach and detach lines from the earlier polls as well as the parse error,
  // shown as "unclosed section header", from the broken edit.
  std::string log = read_file(m->log_path());
  EXPECT_NE(log.find("disk: disk 1 detached"), std::string::npos);
  EXPECT_NE(log.find("disk: disk 5 attached"), std::string::npos);
  EXPECT_NE(log.find("unclosed section header"), std::string::npos);
}

TEST(Machine, AddDiskErrors) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(CreateMachineFolder(t.path, &error));
  struct Case {
    DiskConfig disk;
    const char* expect;
  } cases[] = {
      {image_disk(0, 0), "does not exist and no --size was given"},
      {image_disk(0, 1000), "not a whole number of 512-byte sectors"},
      {image_disk(0, 4096 + 512, 4096), "not a whole number of 4096-byte sectors"},
      {image_disk(0, 4096, 1024), "sector size 1024"},
      {image_disk(100, 4096), "disk number 100"},
      {[] { DiskConfig d = image_disk(0, 4096); d.sectors_per_track = 0; return d; }(),
       "cannot be listed: machine.ini line"},
      {[] { DiskConfig d = image_disk(0, 4096); d.vendor = "two\nlines"; return d; }(), "cannot be listed"},
      {[] { DiskConfig d = image_disk(0, 4096); d.product = "Disk ;1"; return d; }(), "would not read back"},
      {[] { DiskConfig d = image_disk(0, 0); d.device = "/dev/null"; return d; }(), "/dev/null is not a block device"},
      {[] { DiskConfig d = image_disk(0, 0); d.device = "/dev/nonexistent-disk"; return d; }(), "does not exist"},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(AddDiskToMachine(t.path, c.disk, &error));
    EXPECT_NE(error.find(c.expect), std::string::npos) << "got: " << error;
  }
  // An existing image must hold whole sectors; one that does is taken at its size.
  write_file(t.path + "/odd.img", std::string(1000, '\0'));
  // Size 0 with an existing image means the image's own size must be a whole number of sectors;
  // 1000 bytes is not.
  DiskConfig odd = image_disk(0, 0);
  odd.image = "odd.img";
  EXPECT_FALSE(AddDiskToMachine(t.path, odd, &error));
  EXPECT_NE(error.find("odd.img is not a whole number of 512-byte sectors"), std::string::npos) << error;
  write_file(t.path + "/ok.img", std::string(8192, '\0'));
  // A --size of 1 GiB is ignored for an existing image. The disk takes the file's 8192 bytes, as
  // checked below.
  DiskConfig ok = image_disk(0, 1ull << 30);
  ok.image = "ok.img";
  ASSERT_TRUE(AddDiskToMachine(t.path, ok, &error)) << error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->disk(0)->size(), 8192u);
  // A folder with no machine.ini is refused before any disk is considered.
  EXPECT_FALSE(AddDiskToMachine(t.path + "/none", image_disk(0, 4096), &error));
  EXPECT_NE(error.find("has no machine.ini"), std::string::npos);
  // A refused disk leaves no image behind.
  EXPECT_FALSE(fs::exists(t.path + "/disk0.img"));
}

TEST(Machine, CurrentMachineAndLog) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(CreateMachineFolder(t.path, &error));
  int seen = 0;
  // The listener adds 1 for each machine that becomes current and 100 for each clear, so `seen`
  // counts both kinds of event separately: 101 means one open and one clear.
  int id = AddMachineChangedListener([&](const std::shared_ptr<Machine>& m) { seen += m ? 1 : 100; });
  // A failed open does not notify listeners.
  EXPECT_FALSE(OpenMachine(t.path + "/none", &error));
  EXPECT_EQ(seen, 0);
  ASSERT_TRUE(OpenMachine(t.path, &error)) << error;
  EXPECT_EQ(seen, 1);
  ASSERT_TRUE(CurrentIfOpen());
  EXPECT_EQ(Current(), CurrentIfOpen());
  // A newline in the message is logged as a space, so each entry stays on one line.
  Log("process", "started C:\\x.exe\nsecond line");
  Log("shutdown", "restart requested");
  std::string log = read_file(t.path + "/machine.log");
  EXPECT_NE(log.find(" process: started C:\\x.exe second line\n"), std::string::npos);
  EXPECT_NE(log.find(" shutdown: restart requested\n"), std::string::npos);
  // Clearing the current machine notifies with a null machine, adding 100.
  SetCurrent(nullptr);
  EXPECT_EQ(seen, 101);
  RemoveMachineChangedListener(id);
  // With no current machine, Log has nowhere to write, so machine.log keeps exactly its earlier
  // text.
  Log("process", "goes nowhere");
  EXPECT_EQ(read_file(t.path + "/machine.log"), log);
}

TEST(Machine, HostDiskIdentityFromSysfs) {
  TempFolder t;
  // Each case builds a device folder whose path names its bus (usb, nvme, ata or virtual), writes
  // the attribute files, and reads through a symbolic link to that folder, as under a block class
  // listing.
  struct Case {
    const char* device_path;  // where the block folder really lives
    std::vector<std::pair<std::string, std::string>> files;
    platform::machine::HostDiskIdentity expect;
  } cases[] = {
      {"devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
       {{"device/vendor", "SanDisk \n"}, {"device/model", "Cruzer Blade    \n"}, {"device/rev", "1.00\n"},
        {"removable", "1\n"}},
       {"SanDisk", "Cruzer Blade", "1.00", "", true, BusType::Usb}},
      {"devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1",
       {{"device/model", "Samsung SSD 970 EVO 1TB\n"}, {"device/firmware_rev", "2B2QEXE7\n"},
        {"device/serial", "S467NX0M123456\n"}, {"removable", "0\n"}},
       {"", "Samsung SSD 970 EVO 1TB", "2B2QEXE7", "S467NX0M123456", false, BusType::Nvme}},
      {"devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
       {{"device/vendor", "ATA\n"}, {"device/model", "ST500DM002\n"}},
       {"ATA", "ST500DM002", "", "", false, BusType::Sata}},
      {"devices/virtual/block/loop0", {}, {"", "", "", "", false, std::nullopt}},
  };
  int i = 0;
  for (auto& c : cases) {
    std::string real = t.path + "/" + c.device_path;
    fs::create_directories(real + "/device");
    for (auto& [name, text] : c.files) write_file(real + "/" + name, text);
    std::string link = t.path + "/class" + std::to_string(i++);
    // The reader is given only the link, so it must resolve the link to see the bus in the real
    // path.
    fs::create_directory_symlink(real, link);
    auto id = ReadHostDiskIdentity(link);
    // Trailing spaces and newlines in the attribute files are trimmed. Files that are absent, such
    // as serial on the first device, leave their fields empty.
    EXPECT_EQ(id.vendor, c.expect.vendor) << c.device_path;
    EXPECT_EQ(id.product, c.expect.product) << c.device_path;
    EXPECT_EQ(id.revision, c.expect.revision) << c.device_path;
    EXPECT_EQ(id.serial, c.expect.serial) << c.device_path;
    EXPECT_EQ(id.removable, c.expect.removable) << c.device_path;
    EXPECT_EQ(id.bus, c.expect.bus) << c.device_path;
  }
  // A path that does not exist gives an empty identity with no bus.
  auto none = ReadHostDiskIdentity(t.path + "/no-such-device");
  EXPECT_TRUE(none.product.empty());
  EXPECT_FALSE(none.bus);
}

// One host file behind two disks of a machine: a clone or a wipe from one onto
// the other would write what it reads. However the second line reaches the
// file (the same name, a hard link, a symbolic link, the absolute path, a loop
// device over it), the machine is refused with a message naming both disks;
// one that only gets such a disk later, attached, keeps it missing and says why.
TEST(Machine, OneHostFileBehindTwoDisksIsRefused) {
  TempFolder t;
  write_file(t.path + "/a.img", std::string(64 * 1024, '\0'));
  write_file(t.path + "/b.img", std::string(64 * 1024, '\0'));
  // A hard link gives a different name for the same file, so comparing names alone would miss the
  // duplicate.
  ASSERT_EQ(link((t.path + "/a.img").c_str(), (t.path + "/a.hard").c_str()), 0);
  fs::create_symlink(t.path + "/a.img", t.path + "/a.sym");
  test_support::LoopDevice loop(t.path + "/a.img");
  std::vector<std::string> seconds = {"image = a.img", "image = a.hard", "image = a.sym", "image = " + t.path + "/a.img"};
  // The loop-device case is added only when the host can make one.
  if (loop.ok()) seconds.push_back("device = " + loop.path());
  for (const std::string& second : seconds) {
    SCOPED_TRACE(second);
    write_file(t.path + "/machine.ini", "[disk 0]\nimage = a.img\n[disk 1]\n" + second + "\n");
    std::string error;
    EXPECT_FALSE(Machine::open(t.path, &error));
    EXPECT_NE(error.find("disk 0 (" + t.path + "/a.img) and disk 1 ("), std::string::npos) << error;
    EXPECT_NE(error.find("one host file"), std::string::npos) << error;
    // simpc add-disk refuses to list it in the first place.
    write_file(t.path + "/machine.ini", "[disk 0]\nimage = a.img\n");
    DiskConfig d = image_disk(1, 0);
    // "device = " is 9 characters and "image = " is 8, so substr leaves just the path for the
    // DiskConfig.
    if (second.rfind("device = ", 0) == 0) d.device = second.substr(9); else d.image = second.substr(8);
    EXPECT_FALSE(AddDiskToMachine(t.path, d, &error));
    EXPECT_NE(error.find("is disk 0 (" + t.path + "/a.img) already"), std::string::npos) << error;
  }
  // Two files are two disks.
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = a.img\n[disk 1]\nimage = b.img\n");
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  // Attached later, the second name of disk 0 stays missing.
  write_file(t.path + "/machine.ini", "[disk 0]\nimage = a.img\n[disk 1]\nimage = b.img\n[disk 2]\nimage = a.sym\n");
  // a.sym resolves to a.img, which is disk 0, so the new disk 2 is not attached. The reason names
  // both disks, each by the path written for it.
  EXPECT_TRUE(m->poll().attached.empty());
  EXPECT_FALSE(m->disk(2));
  ASSERT_EQ(m->missing_disks().size(), 1u);
  EXPECT_NE(m->missing_disks()[0].reason.find("disk 0 (" + t.path + "/a.img) and disk 2 (" + t.path + "/a.sym)"),
            std::string::npos)
      << m->missing_disks()[0].reason;
}

// A `device =` line naming a block device the host uses is never a disk of the
// machine: a loop device whose ext4 is mounted, and the partition device of a
// loop device with a table (where the host's kernel makes one), are refused
// by name (the disk is missing, and simpc add-disk says why); the mounted file
// system is untouched (fsck.ext4). An unused whole device is taken, and held:
// the kernel then refuses to mount it while the machine has it.
TEST(Machine, BlockDevicesTheHostUsesOrPartitionsAreRefusedByName) {
  TempFolder t;
  const std::string ext4 = t.path + "/ext4.img", table = t.path + "/table.img", spare = t.path + "/spare.img";
  // ext4.img gets a file system to be mounted. table.img gets a partition table with one partition
  // starting at sector 2048. spare.img stays raw and unused.
  ASSERT_EQ(test_support::Shell("truncate -s 32M " + ext4 + " && mkfs.ext4 -q " + ext4 + " && truncate -s 32M " +
                                table + " && echo 'start=2048, type=83' | sfdisk -q " + table + " && truncate -s 8M " +
                                spare),
            0);
  test_support::LoopDevice mounted(ext4), parted(table, true), unused(spare);
  if (!mounted.ok() || !parted.ok() || !unused.ok()) GTEST_SKIP() << "needs root and free loop devices";
  ASSERT_TRUE(mounted.Mount(mounted.path(), t.path + "/mnt"));
  write_file(t.path + "/mnt/keep.txt", "the host's file");
  // The partition's node, made here when the host has no device manager.
  std::string partition;
  // substr(5) drops "/dev/" to give the loop device's name. Its first partition's sysfs "dev" file
  // holds "major:minor" when the kernel made that partition.
  const std::string numbers = read_file("/sys/class/block/" + parted.path().substr(5) + "p1/dev");
  unsigned major_number = 0, minor_number = 0;
  if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
    partition = t.path + "/part-node";
    // The node is made in the temp folder from those numbers, so the test does not rely on /dev
    // holding one.
    ASSERT_EQ(mknod(partition.c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)), 0);
  } else {
    std::printf("this host's kernel makes no partitions of loop devices: that case is not tried\n");
  }

  std::string ini = "[disk 0]\ndevice = " + mounted.path() + "\n[disk 2]\ndevice = " + unused.path() + "\n";
  if (!partition.empty()) ini += "[disk 1]\ndevice = " + partition + "\n";
  write_file(t.path + "/machine.ini", ini);
  std::string error;
  auto m = Machine::open(t.path, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_FALSE(m->disk(0));
  EXPECT_FALSE(m->disk(1));
  ASSERT_TRUE(m->disk(2));
  auto missing = m->missing_disks();
  // missing_disks() is in disk-number order: disk 0 with the mounted device first, then disk 1
  // with the partition when one was made.
  ASSERT_EQ(missing.size(), partition.empty() ? 1u : 2u);
  EXPECT_NE(missing[0].reason.find(mounted.path() + " is mounted at " + t.path + "/mnt (ext4)"), std::string::npos)
      << missing[0].reason;
  if (!partition.empty()) {
    EXPECT_NE(missing[1].reason.find(partition + " is a partition (of " + parted.path() + ")"), std::string::npos)
        << missing[1].reason;
  }
  // Held while the machine has it: the host cannot mount it meanwhile.
  EXPECT_NE(test_support::Shell("mount -o ro " + unused.path() + " " + t.path + "/mnt 2>&1"), 0);
  // Releasing the machine lets go of the unused device before the add-disk checks.
  m.reset();

  std::vector<std::string> refused = {mounted.path()};
  if (!partition.empty()) refused.push_back(partition);
  for (const std::string& device : refused) {
    // An empty machine list, so only the device check can refuse disk 5.
    write_file(t.path + "/machine.ini", "[machine]\n");
    DiskConfig d = image_disk(5, 0);
    d.device = device;
    EXPECT_FALSE(AddDiskToMachine(t.path, d, &error)) << device;
    EXPECT_NE(error.find(device + " is "), std::string::npos) << error;
  }
  std::string out;
  // After the host's fsck, the device is mounted again and keep.txt is printed, to show the host's
  // file and its content survived.
  EXPECT_EQ(test_support::Shell("sync -f " + t.path + "/mnt && umount " + t.path + "/mnt && fsck.ext4 -n " +
                                    mounted.path() + " 2>&1 && mount " + mounted.path() + " " + t.path +
                                    "/mnt && cat " + t.path + "/mnt/keep.txt",
                                &out),
            0)
      << out;
  EXPECT_NE(out.find("the host's file"), std::string::npos) << out;
}
