// A group of file calls writes its volumes back once, at its end. When the
// disk refuses that write-back, the failure must still reach the program:
// every later call on the volume fails, naming the disk's error, until the
// volume is mounted afresh. Checked on a FAT32 volume made by mkfs.fat on a
// machine disk whose sectors refuse writes (the machine's fault injection),
// for the structures only the write-back writes: the allocation table and the
// FSInfo sector; and on an NTFS volume made by mkntfs whose file records the
// disk refuses.
#include <gtest/gtest.h>

#include <string>

#include "fs/volume_fixture.h"
#include "platform/core/error.h"
#include "platform/fs/file_api.h"
#include "platform/fs/file_call_group.h"
#include "platform/fs/volume_set.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/registry/live_registry.h"
#include "platform/storage/mount_manager.h"
#include "platform/storage/volume_table.h"

using fstest::Quote;

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kPartitionSector = 2048;  // the partition starts at 1 MiB

class WriteBackFailure : public ::testing::Test {
 protected:
  void SetUp() override { platform::storage::ResetMountManager(); }

  void TearDown() override {
    platform::fs::ReleaseAllDrivers();
    platform::storage::ResetMountManager();
    platform::machine::SetCurrent(nullptr);
    platform::registry::CloseLiveRegistry();
  }

  // A machine folder of its own whose disk 0 has one partition from 1 MiB on,
  // FAT32 (32 reserved sectors, FSInfo in sector 1) or NTFS, and refuses
  // every write touching the disk sectors `refused`.
  void make_machine(const std::string& name, bool ntfs, platform::machine::SectorRange refused) {
    folder_ = dir.file(name);
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(folder(), &error)) << error;
    platform::machine::DiskConfig d;
    d.number = 0;
    d.size = 72 * kMiB;
    d.faults.failing_writes = {refused};
    ASSERT_TRUE(platform::machine::AddDiskToMachine(folder(), d, &error)) << error;
    auto r = fstest::Run("echo 'start=2048, type=" + std::string(ntfs ? "7" : "c") + "' | sfdisk -q " + Quote(image()));
    ASSERT_EQ(r.status, 0) << r.output;
    if (ntfs) {
      const std::string fresh = dir.file(name + ".ntfs");
      ASSERT_TRUE(fstest::MakeNtfsImage(fresh, 71 * kMiB, 512));
      r = fstest::Run("dd if=" + Quote(fresh) + " of=" + Quote(image()) +
                      " bs=1M seek=1 conv=notrunc,sparse status=none");
    } else {
      r = fstest::Run("mkfs.fat -F 32 -s 1 -R 32 -n REFUSE --offset=2048 " + Quote(image()) + " " +
                      std::to_string(71 * 1024) + " >/dev/null");
    }
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // Opens the machine in this process; the letter of disk 0's volume.
  char16_t open_machine() {
    std::string error;
    EXPECT_TRUE(platform::machine::OpenMachine(folder(), &error)) << error;
    platform::storage::EnsureMounted();
    for (auto& v : platform::storage::MountedVolumes())
      if (v.disk_number == 0 && v.letter) return v.letter;
    ADD_FAILURE() << "disk 0 has no lettered volume";
    return u'?';
  }

  const std::string& folder() const { return folder_; }
  std::string image() const { return folder() + "/disk0.img"; }

  fstest::ScratchDir dir;
  std::string folder_;
};

// The structures only a write-back writes, refused by the disk.
const struct RefusedCase {
  const char* what;
  const char* machine;
  bool ntfs;
  uint64_t first, last;  // sectors of the partition, refused on the disk
} kRefusedCases[] = {
    {"the allocation table's first sector", "fat", false, 32, 32},
    {"the FSInfo sector", "fsinfo", false, 1, 1},
    // mkntfs puts the table at cluster 4; its first MiB holds every record.
    {"the master file table", "ntfs", true, 32, 32 + 2047},
};

TEST_F(WriteBackFailure, ARefusalAtTheGroupsEndFailsEveryLaterCallOnTheVolume) {
  for (const auto& c : kRefusedCases) {
    SCOPED_TRACE(c.what);
    platform::fs::ReleaseAllDrivers();
    platform::machine::SetCurrent(nullptr);
    make_machine(c.machine, c.ntfs, {kPartitionSector + c.first, kPartitionSector + c.last});
    const std::u16string root = std::u16string(1, open_machine()) + u":\\";

    {
      // The files' changes to the volume's tables reach the disk only at the
      // group's end, where the disk refuses them.
      platform::fs::FileCallGroup calls;
      ASSERT_TRUE(fstest::WriteText(root + u"a.txt", std::string(3000, 'a')));
      ASSERT_TRUE(fstest::WriteText(root + u"b.txt", std::string(9000, 'b')));
    }

    // Whatever the call, the refusal is named and nothing more is done.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW((root + u"a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    SetLastError(0);
    HANDLE h = CreateFileW((root + u"a.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_FALSE(flushed) << "a refused write-back was reported as durable";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_FALSE(fstest::WriteText(root + u"c.txt", "c"));

    // What the disk holds is not what the calls made (the files missing, a
    // file's clusters still free, or a wrong free count): saying nothing
    // would report it as done. (ntfsfix -n looks no further than the
    // table's mirror: not asked.)
    if (!c.ntfs) {
      const std::string part = dir.file(std::string(c.machine) + ".part");
      auto r = fstest::Run("dd if=" + Quote(image()) + " of=" + Quote(part) + " bs=1M skip=1 status=none");
      ASSERT_EQ(r.status, 0) << r.output;
      const auto checked = fstest::Run("fsck.fat -n " + Quote(part));
      const auto a = fstest::Run("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(part) + " ::A.TXT");
      const bool whole = checked.status == 0 && a.status == 0 && a.output == std::string(3000, 'a');
      EXPECT_FALSE(whole) << checked.output << a.output;
    }

    // The same volume mounted afresh (another machine opened, then this one
    // again) starts without the old failure: reading it works.
    platform::machine::SetCurrent(nullptr);
    const std::u16string again = std::u16string(1, open_machine()) + u":\\";
    EXPECT_NE(GetFileAttributesW(again.c_str()), INVALID_FILE_ATTRIBUTES) << GetLastError();
  }
}

// A raw access to the volume (a read, a dismount) during a group makes its
// driver write back and let go before the group's end. The disk's refusal
// there is the raw handle's to report: its CloseHandle fails with it, as a
// closing handle reports a failed sync. The volume's later calls fail with
// it too; before, the refusal was dropped and nothing ever named it.
TEST_F(WriteBackFailure, ARefusalWhenARawAccessLetsTheDriverGoReachesThatHandle) {
  for (const DWORD code : {DWORD{0}, DWORD{FSCTL_DISMOUNT_VOLUME}}) {
    for (const auto& c : kRefusedCases) {
      SCOPED_TRACE(std::string(c.what) + (code ? ", dismounted" : ", read"));
      platform::fs::ReleaseAllDrivers();
      platform::machine::SetCurrent(nullptr);
      make_machine(std::string(c.machine) + (code ? "-dismount" : "-read"), c.ntfs,
                   {kPartitionSector + c.first, kPartitionSector + c.last});
      const char16_t letter = open_machine();
      const std::u16string root = std::u16string(1, letter) + u":\\";
      const std::u16string device = std::u16string(u"\\\\.\\") + letter + u":";
      BOOL closed = TRUE;
      DWORD error = ERROR_SUCCESS;
      {
        platform::fs::FileCallGroup calls;
        ASSERT_TRUE(fstest::WriteText(root + u"a.txt", std::string(3000, 'a')));
        HANDLE raw = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(raw, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD done = 0;
        if (code) {
          EXPECT_TRUE(DeviceIoControl(raw, code, nullptr, 0, nullptr, 0, &done, nullptr)) << GetLastError();
        } else {
          std::string sector(512, '\0');
          EXPECT_TRUE(ReadFile(raw, sector.data(), 512, &done, nullptr)) << GetLastError();
        }
        SetLastError(ERROR_SUCCESS);
        closed = CloseHandle(raw);
        error = GetLastError();
      }
      // FAT names the disk's refusal; ntfs-3g, failing its records' write,
      // says its volume is damaged.
      EXPECT_FALSE(closed) << "the refused write-back was not reported";
      EXPECT_EQ(error, c.ntfs ? static_cast<DWORD>(ERROR_FILE_CORRUPT) : static_cast<DWORD>(ERROR_WRITE_FAULT));
      SetLastError(0);
      EXPECT_EQ(GetFileAttributesW((root + u"a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetLastError(), error) << "a later call on the volume";
    }
  }
}

}  // namespace
