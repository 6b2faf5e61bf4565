// Volumes of a machine folder's disks as several users see them. Two real
// processes writing the same volume at once must each see the other's
// changes, so the file system stays sound (fsck.fat, ntfsfix) and holds every
// file both wrote (mtools, ntfsls). A disk unplugged under an open file takes
// no more bytes from anyone (cmp against a copy taken at the unplugging).
// Threads of one process moving bytes on two volumes at once, while a third
// changes both volumes' folders and another process writes one of them, keep
// every byte and both file systems sound.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "fs/fs_fixture.h"
#include "platform/core/image_coordination.h"
#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "tests/support/byte_patterns.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_set.h"
#include "platform/fs/volume_share.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/registry/live_registry.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/mount_manager.h"
#include "platform/storage/volume_table.h"

using fstest::Quote;


namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr int kFilesEach = 300;

// A short wait for another process's volume lock while it lives, the usual
// one after, however the test ends.
struct ShortLockWait {
  ShortLockWait() : usual(platform::fs::VolumeLockWait()) { platform::fs::SetVolumeLockWait(std::chrono::milliseconds(300)); }
  ~ShortLockWait() { platform::fs::SetVolumeLockWait(usual); }
  std::chrono::milliseconds usual;
};

// The record file of an image (its volumes' lock and change counts).
std::string RecordFileOf(const std::string& image) {
  struct stat st {};
  EXPECT_EQ(::stat(image.c_str(), &st), 0) << image;
  std::string why;
  EXPECT_TRUE(platform::EnsureImageCoordinationFolder(&why)) << why;
  return platform::ImageCoordinationFolder() + "/" + platform::ImageCoordinationName(st.st_dev, st.st_ino, "volumes");
}

class SharedVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(dir.file("pc"), &error)) << error;
    platform::storage::ResetMountManager();
  }

  void TearDown() override {
    platform::fs::ReleaseAllDrivers();
    platform::storage::ResetMountManager();
    platform::machine::SetCurrent(nullptr);
    platform::registry::CloseLiveRegistry();
  }

  void make_fat32(int n, uint64_t size) {
    add_disk(n, size, "c");
    auto r = fstest::Run("mkfs.fat -F 32 -s 1 -n SHARED --offset=2048 " + Quote(image(n)) + " " +
                 std::to_string((size - kMiB) / 1024) + " >/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // Opens the machine in this process; the letter of disk `n`'s volume.
  char16_t open_here(int n) {
    std::string error;
    EXPECT_TRUE(platform::machine::OpenMachine(folder(), &error)) << error;
    platform::storage::EnsureMounted();
    for (auto& v : platform::storage::MountedVolumes())
      if (v.disk_number == n && v.letter) return v.letter;
    ADD_FAILURE() << "disk " << n << " has no lettered volume";
    return u'?';
  }

  std::string folder() const { return dir.file("pc"); }
  std::string image(int n) const { return folder() + "/disk" + std::to_string(n) + ".img"; }

  // Disk `n` with one MBR partition from 1 MiB on of the given type.
  void add_disk(int n, uint64_t size, const char* type) {
    platform::machine::DiskConfig d;
    d.number = n;
    d.size = size;
    std::string error;
    ASSERT_TRUE(platform::machine::AddDiskToMachine(folder(), d, &error)) << error;
    auto r = fstest::Run("echo 'start=2048, type=" + std::string(type) + "' | sfdisk -q " + Quote(image(n)));
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // A second machine folder, FOLDER/../pc2, that lists disk 0's image as its
  // disk `number`; its path.
  std::string second_folder(int number) {
    const std::string second = dir.file("pc2");
    std::string error;
    EXPECT_TRUE(platform::machine::CreateMachineFolder(second, &error)) << error;
    platform::machine::DiskConfig shared;
    shared.number = number;
    shared.image = image(0);
    EXPECT_TRUE(platform::machine::AddDiskToMachine(second, shared, &error)) << error;
    return second;
  }

  // Starts the share helper with ARGS READY RELEASE (a mode that holds
  // something from READY until RELEASE exists) and waits for READY; its
  // process id, or 0 (a failure added) when it never got ready.
  int start_holding(const std::string& args) {
    const std::string ready = dir.file("ready"), release = dir.file("release");
    fstest::Run("rm -f " + Quote(ready) + " " + Quote(release));
    int pid = std::stoi(fstest::Run(Quote(FS_SHARE_HELPER) + " " + args + " " + Quote(ready) + " " + Quote(release) +
                                    " > " + Quote(dir.file("helper.out")) + " 2>&1 & echo $!")
                            .output);
    if (fstest::Run("for i in $(seq 300); do [ -e " + Quote(ready) + " ] && exit 0; sleep 0.1; done; exit 1").status) {
      ADD_FAILURE() << "the helper never got ready: " << fstest::Run("cat " + Quote(dir.file("helper.out"))).output;
      return 0;
    }
    return pid;
  }

  // Lets the helper started by start_holding go and waits for its end.
  void let_go(int pid) {
    fstest::Run("touch " + Quote(dir.file("release")) + "; while kill -0 " + std::to_string(pid) +
                " 2>/dev/null; do sleep 0.05; done");
  }

  // The partition's bytes in a file of their own, for tools without an offset option.
  std::string extract(int n, const std::string& name) {
    std::string out = dir.file(name);
    auto r = fstest::Run("dd if=" + Quote(image(n)) + " of=" + Quote(out) + " bs=1M skip=1 status=none");
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  // Both helpers, let go together; the output of both, and whether both succeeded.
  fstest::CommandResult run_two_writers(int disk) {
    std::string helper = Quote(FS_SHARE_HELPER), machine = Quote(folder()), n = std::to_string(disk),
                count = std::to_string(kFilesEach);
    std::string go = Quote(dir.file("go"));
    return run_two(helper + " files " + machine + " " + n + " a " + count + " " + go,
                   helper + " files " + machine + " " + n + " b " + count + " " + go, go);
  }

  // Two helper command lines started together and let go by creating `go`
  // (unless one of them creates it itself: pass ""); their output, and
  // whether both succeeded.
  fstest::CommandResult run_two(const std::string& a, const std::string& b, const std::string& go) {
    std::string let_go = go.empty() ? "" : "sleep 0.2; touch " + go + "; ";
    return fstest::Run(a + " & a=$!; " + b + " & b=$!; " + let_go + "wait $a; ra=$?; wait $b; rb=$?; exit $((ra | rb))");
  }

  fstest::ScratchDir dir;
};

TEST_F(SharedVolume, TwoWritersKeepFat32Sound) {
  make_fat32(0, 72 * kMiB);

  auto r = run_two_writers(0);
  EXPECT_EQ(r.status, 0) << r.output;

  std::string part = extract(0, "fat.part");
  r = fstest::Run("fsck.fat -n " + Quote(part));
  EXPECT_EQ(r.status, 0) << r.output;
  r = fstest::Run("mdir -b -i " + Quote(part) + " ::/ | grep -c '\\.txt$'");
  EXPECT_EQ(std::stoi(r.output), 2 * kFilesEach) << r.output;
  r = fstest::Run("mtype -i " + Quote(part) + " ::/b-77.txt | head -c 9");
  EXPECT_EQ(r.output, "b-77.txt ");
}

TEST_F(SharedVolume, TwoWritersKeepNtfsSound) {
  add_disk(0, 41 * kMiB, "7");
  std::string fresh = dir.file("ntfs.fresh");
  ASSERT_TRUE(fstest::MakeNtfsImage(fresh, 40 * kMiB, 512, "Shared"));
  auto r = fstest::Run("dd if=" + Quote(fresh) + " of=" + Quote(image(0)) + " bs=1M seek=1 conv=notrunc,sparse status=none");
  ASSERT_EQ(r.status, 0) << r.output;

  r = run_two_writers(0);
  EXPECT_EQ(r.status, 0) << r.output;

  std::string part = extract(0, "ntfs.part");
  r = fstest::Run("ntfsfix -n " + Quote(part));
  EXPECT_EQ(r.status, 0) << r.output;
  r = fstest::Run("ntfsls " + Quote(part) + " | grep -c '\\.txt$'");
  EXPECT_EQ(std::stoi(r.output), 2 * kFilesEach) << r.output;
  r = fstest::Run("ntfscat " + Quote(part) + " a-101.txt | head -c 10");
  EXPECT_EQ(r.output, "a-101.txt ");
}

TEST_F(SharedVolume, UnpluggedDiskTakesNoMoreBytes) {
  make_fat32(0, 72 * kMiB);
  char16_t letter = open_here(0);
  std::u16string path = std::u16string(1, letter) + u":\\open.txt";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<char> bytes(5000, 'x');
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  auto device = platform::machine::CurrentIfOpen()->disk(0)->device();

  std::string error;
  ASSERT_TRUE(platform::machine::SetDiskAttached(folder(), 0, false, &error)) << error;
  platform::storage::PollDeviceChanges();
  auto r = fstest::Run("cp " + Quote(image(0)) + " " + Quote(dir.file("at-unplug.img")));
  ASSERT_EQ(r.status, 0) << r.output;

  EXPECT_FALSE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(h);
  platform::fs::ReleaseAllDrivers();
  // Whoever still holds the disk's device is refused.
  EXPECT_FALSE(device->write_at(0, bytes.data(), 512));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_FALSE(device->read_at(0, bytes.data(), 512));
  EXPECT_FALSE(device->flush());

  r = fstest::Run("cmp " + Quote(image(0)) + " " + Quote(dir.file("at-unplug.img")));
  EXPECT_EQ(r.status, 0) << r.output;
}


// One process replaces the volume through a locked volume handle (as the stick
// writer formats) while another keeps creating files on it. The lock waits
// until the writer has no file open, the writer's opens are refused while the
// lock is held, and afterwards the volume the writer wrote is gone for it:
// every file it tries is refused (ERROR_FILE_INVALID), none lands in the new
// file system, and nothing of its old allocation table and folders is
// written back over it: fsck.fat finds nothing, the new volume's own file is
// whole (mtype, cmp) and holds none of the writer's later files (mdir).
TEST_F(SharedVolume, RawWriterAndFileWriterKeepFat32Sound) {
  make_fat32(0, 72 * kMiB);
  std::string fresh = dir.file("fresh.vol"), marker = dir.file("marker.bin");
  auto r = fstest::Run("truncate -s " + std::to_string(71 * kMiB) + " " + Quote(fresh) + " && mkfs.fat -F 32 -s 1 -n FRESH " +
                       Quote(fresh) + " >/dev/null && head -c 300000 /dev/urandom > " + Quote(marker) +
                       " && mcopy -i " + Quote(fresh) + " " + Quote(marker) + " ::/MARKER.BIN");
  ASSERT_EQ(r.status, 0) << r.output;

  std::string helper = Quote(FS_SHARE_HELPER), machine = Quote(folder()), go = Quote(dir.file("go")),
              done = Quote(dir.file("done"));
  r = run_two(helper + " keep-writing " + machine + " 0 b " + go + " " + done + " 60 > " + Quote(dir.file("first")),
              helper + " raw " + machine + " 0 " + Quote(fresh) + " " + go + " " + done, go);
  ASSERT_EQ(r.status, 0) << r.output;
  int first = std::stoi(fstest::Run("cat " + Quote(dir.file("first"))).output);

  std::string part = extract(0, "fat.part");
  r = fstest::Run("fsck.fat -n " + Quote(part));
  EXPECT_EQ(r.status, 0) << r.output;
  r = fstest::Run("mtype -i " + Quote(part) + " ::/MARKER.BIN | cmp - " + Quote(marker));
  EXPECT_EQ(r.status, 0) << r.output;
  for (int i : {first, first + 59}) {
    std::string name = "b-" + std::to_string(i) + ".txt";
    EXPECT_NE(fstest::Run("mdir -i " + Quote(part) + " ::/" + name).status, 0) << name << " is on the new volume";
  }
}

// Raw writes through a disk handle hold the whole disk, so no other process
// can open its volumes while they go on. The other processes learn of them by
// the volume's change count: it has moved by the time the writing handle lets
// the disk go, however many writes it made, and moves again for the writes of
// a later hold, also on a volume that only appeared during that hold (its
// partition table written back), so a view taken in between is dropped too.
TEST_F(SharedVolume, RawWritesOfAHeldDiskMoveTheVolumesCountInEveryHold) {
  make_fat32(0, 72 * kMiB);
  open_here(0);
  platform::storage::SharedVolumeKey key;
  ASSERT_TRUE(platform::storage::SharedVolumeKeyOf(image(0), kMiB, &key));
  auto count = [&]() -> uint64_t {
    auto share = platform::fs::VolumeShareLock::open(key);
    if (!share || !share->lock()) return ~0ull;
    const uint64_t n = share->generation(key);
    share->unlock();
    return n;
  };
  auto mounted = [] {
    platform::storage::EnsureMounted();
    for (auto& v : platform::storage::MountedVolumes())
      if (v.disk_number == 0 && v.offset == kMiB) return true;
    return false;
  };
  auto write_at = [](HANDLE h, uint64_t offset, const std::vector<char>& sector) {
    LARGE_INTEGER at {};
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD done = 0;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteFile(h, sector.data(), 512, &done, nullptr) &&
           done == 512;
  };
  auto open_disk = [] {
    return CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const std::vector<char> data(512, 'r'), blank(512, 0);
  std::vector<char> table(512);
  {
    std::ifstream in(image(0), std::ios::binary);
    ASSERT_TRUE(in.read(table.data(), 512));
  }
  const uint64_t before = count();
  ASSERT_NE(before, ~0ull);
  // The first hold: many writes in the volume, then its partition table cleared.
  HANDLE h = open_disk();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_at(h, kMiB + 64 * 1024 + 512 * i, data));
  ASSERT_TRUE(write_at(h, 0, blank));
  ASSERT_TRUE(CloseHandle(h));
  const uint64_t afterFirst = count();
  EXPECT_GT(afterFirst, before);
  EXPECT_FALSE(mounted());
  EXPECT_EQ(count(), afterFirst) << "nothing written, nothing counted";
  // The second: the table written back, the volume back, written in.
  h = open_disk();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(write_at(h, 0, table));
  EXPECT_TRUE(mounted());
  const uint64_t tableBack = count();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_at(h, kMiB + 64 * 1024 + 512 * i, data));
  EXPECT_GT(count(), tableBack);
  ASSERT_TRUE(CloseHandle(h));
}

// Two machine folders list one image (the second by a path into the
// first): who uses the disk is known by the image itself, not by the folder.
// While a program of the first folder has a file open on the volume, a
// program of the second can neither lock the volume nor write the disk's
// sectors (a wipe, a clone onto it); while one of the first holds the whole
// disk (writing its sectors), the second can neither open the volume's files
// nor write the disk. Once the first lets go, the second can.
TEST_F(SharedVolume, TwoMachineFoldersOnOneImageSeeEachOther) {
  make_fat32(0, 72 * kMiB);
  const std::string second = second_folder(1);
  std::string error;
  ASSERT_TRUE(platform::machine::OpenMachine(second, &error)) << error;
  platform::storage::EnsureMounted();
  char16_t letter = 0;
  for (auto& v : platform::storage::MountedVolumes())
    if (v.disk_number == 1 && v.letter) letter = v.letter;
  ASSERT_TRUE(letter);
  WCHAR volume_path[] = u"\\\\.\\X:";
  volume_path[4] = letter;
  const std::u16string file = std::u16string(1, letter) + u":\\second.txt";
  auto write_disk = [&] {
    HANDLE h = CreateFileW(u"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    std::vector<char> sector(512);
    DWORD done = 0;
    LARGE_INTEGER last {};
    last.QuadPart = 72 * kMiB - 512;
    DWORD e = SetFilePointerEx(h, last, nullptr, FILE_BEGIN) && ReadFile(h, sector.data(), 512, &done, nullptr) &&
                      SetFilePointerEx(h, last, nullptr, FILE_BEGIN) && WriteFile(h, sector.data(), 512, &done, nullptr)
                  ? 0
                  : GetLastError();
    CloseHandle(h);
    return e;
  };
  auto lock_volume = [&] {
    HANDLE h = CreateFileW(volume_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    DWORD e = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)
                  ? 0
                  : GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return e;
  };
  auto put_file = [&] {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return e;
  };

  struct Case {
    const char* what;
    std::string helper;  // the first folder's program, holding until RELEASE
    DWORD write, lock, file;  // what the second folder's calls get meanwhile
  } cases[] = {
      {"a file open", "hold " + Quote(folder()) + " 0 OPEN.TXT", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 0},
      {"the disk held", "hold-disk " + Quote(folder()) + " 0", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::fs::ReleaseAllDrivers();
    const int pid = start_holding(c.helper);
    ASSERT_NE(pid, 0);
    EXPECT_EQ(write_disk(), c.write);
    EXPECT_EQ(lock_volume(), c.lock);
    EXPECT_EQ(put_file(), c.file);
    platform::fs::ReleaseAllDrivers();
    let_go(pid);
    EXPECT_EQ(write_disk(), 0u);
    EXPECT_EQ(lock_volume(), 0u);
    EXPECT_EQ(put_file(), 0u);
  }
  platform::fs::ReleaseAllDrivers();
  auto r = fstest::Run("fsck.fat -n " + Quote(extract(0, "fat.part")));
  EXPECT_EQ(r.status, 0) << r.output;
}

// Two machine folders that list one image, each with its own program writing
// files into the same volume at once (files against files, folders against
// files), round after round: the volume lock and the change counts belong to
// the image, so each process sees the other's changes. The file system stays
// sound (fsck.fat -n, ntfsfix -n) and holds every file either wrote, byte for
// byte (mtools, ntfscat).
TEST_F(SharedVolume, TwoMachineFoldersWritingOneVolumeKeepEveryFile) {
  constexpr int kRounds = 3, kFiles = 60;
  struct Case {
    const char* file_system;
  } cases[] = {{"FAT32"}, {"NTFS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_system);
    const bool ntfs = std::string(c.file_system) == "NTFS";
    fstest::Run("rm -rf " + Quote(folder()) + " " + Quote(dir.file("pc2")));
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(folder(), &error)) << error;
    if (ntfs) {
      add_disk(0, 41 * kMiB, "7");
      std::string fresh = dir.file("ntfs.fresh");
      ASSERT_TRUE(fstest::MakeNtfsImage(fresh, 40 * kMiB, 512, "Shared"));
      auto r = fstest::Run("dd if=" + Quote(fresh) + " of=" + Quote(image(0)) +
                           " bs=1M seek=1 conv=notrunc,sparse status=none");
      ASSERT_EQ(r.status, 0) << r.output;
    } else {
      make_fat32(0, 72 * kMiB);
    }
    // The second folder lists the first one's image as its disk 0.
    const std::string second = second_folder(0);

    std::vector<std::string> files, folders;
    const std::string helper = "timeout 300 " + Quote(FS_SHARE_HELPER);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
      const std::string go = Quote(dir.file("go" + std::to_string(round)));
      const std::string count = std::to_string(kFiles);
      // Odd rounds: folders (each with a file) in the first folder's volume.
      const bool with_folders = round % 2 == 1;
      auto r = run_two(helper + (with_folders ? " folders " : " files ") + Quote(folder()) + " 0 " + a + " " + count +
                           " " + go,
                       helper + " files " + Quote(second) + " 0 " + b + " " + count + " " + go, go);
      EXPECT_EQ(r.status, 0) << r.output;
      for (int i = 0; i < kFiles; ++i) {
        if (with_folders)
          folders.push_back(a + "-" + std::to_string(i));
        else
          files.push_back(a + "-" + std::to_string(i) + ".txt");
        files.push_back(b + "-" + std::to_string(i) + ".txt");
      }
    }

    const std::string part = extract(0, ntfs ? "ntfs.part" : "fat.part");
    auto check = fstest::Run((ntfs ? "ntfsfix -n " : "fsck.fat -n ") + Quote(part));
    EXPECT_EQ(check.status, 0) << check.output;
    // Every file holds what its writer wrote (its name repeated past 3000 bytes).
    auto body_of = [](const std::string& name) {
      std::string body;
      while (body.size() < 3000) body += name + " ";
      return body;
    };
    std::vector<std::pair<std::string, std::string>> expected;  // path on the volume, body
    for (auto& f : files) expected.emplace_back(f, body_of(f));
    for (auto& f : folders) expected.emplace_back(f + "/note.txt", body_of(f));
    int missing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      // NTFS is read file by file: every fourth one is enough to see a lost file.
      if (ntfs && i % 4 != 0) continue;
      auto got = fstest::Run(ntfs ? "ntfscat " + Quote(part) + " " + Quote(expected[i].first) + " 2>/dev/null"
                                  : "mtype -i " + Quote(part) + " " + Quote("::/" + expected[i].first) + " 2>/dev/null");
      if (got.output != expected[i].second && ++missing <= 5)
        ADD_FAILURE() << expected[i].first << " does not hold what was written (" << got.output.size() << " bytes)";
    }
    EXPECT_EQ(missing, 0);
    platform::machine::SetCurrent(nullptr);
  }
}

// A file call of a program in one machine folder holds the image's volume
// lock and does not end (it hangs). A program in another folder listing the
// image waits for the lock, then fails its call by name (ERROR_LOCK_VIOLATION,
// the machine log naming the image's record file) instead of writing unseen;
// nothing of its file reaches the volume. Once the first call ends, the same
// call succeeds.
TEST_F(SharedVolume, AVolumeLockHeldFromAnotherFolderIsWaitedForThenRefusedByName) {
  make_fat32(0, 72 * kMiB);
  const std::string second = second_folder(0);
  std::string error;
  const int pid = start_holding("hold-call " + Quote(folder()) + " 0");
  ASSERT_NE(pid, 0);

  ASSERT_TRUE(platform::machine::OpenMachine(second, &error)) << error;
  platform::storage::EnsureMounted();
  char16_t letter = 0;
  for (auto& v : platform::storage::MountedVolumes())
    if (v.disk_number == 0 && v.letter) letter = v.letter;
  ASSERT_TRUE(letter);
  const std::u16string file = std::u16string(1, letter) + u":\\waited.txt";
  const ShortLockWait short_wait;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD refused = GetLastError();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(refused, ERROR_LOCK_VIOLATION);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  const std::string records = RecordFileOf(image(0));
  auto log = fstest::Run("grep -F " + Quote(records) + " " + Quote(second + "/machine.log") + " | grep -c 'not let go'");
  EXPECT_NE(log.output.substr(0, 1), "0") << fstest::Run("cat " + Quote(second + "/machine.log")).output;

  let_go(pid);
  platform::fs::ReleaseAllDrivers();
  auto listing = fstest::Run("mdir -i " + Quote(extract(0, "held.part")) + " -b ::/ | tr A-Z a-z");
  EXPECT_EQ(listing.output.find("waited"), std::string::npos) << listing.output;
  h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  platform::fs::ReleaseAllDrivers();
  auto fsck = fstest::Run("fsck.fat -n " + Quote(extract(0, "after.part")));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// A loop device of the host over an image (made here, let go however the
// test ends).
struct LoopDevice {
  explicit LoopDevice(const std::string& image) {
    auto r = fstest::Run("losetup -f --show " + Quote(image) + " 2>/dev/null");
    if (r.status == 0 && r.output.rfind("/dev/loop", 0) == 0) path = r.output.substr(0, r.output.find('\n'));
  }
  ~LoopDevice() {
    if (!path.empty()) fstest::Run("losetup -d " + Quote(path));
  }
  std::string path;
};

// One machine folder lists the image, another a loop device over it: they
// are one disk. A file call of the first that does not end keeps the
// second's calls out (they fail by name after the wait), and a file the first
// holds open keeps the second from locking the volume.
TEST_F(SharedVolume, AnImageAndALoopDeviceOverItAreOneDiskAcrossFolders) {
  make_fat32(0, 72 * kMiB);
  LoopDevice loop(image(0));
  if (loop.path.empty()) GTEST_SKIP() << "no loop device can be set up here";
  const std::string second = dir.file("pc2");
  std::string error;
  ASSERT_TRUE(platform::machine::CreateMachineFolder(second, &error)) << error;
  platform::machine::DiskConfig shared;
  shared.number = 0;
  shared.device = loop.path;
  ASSERT_TRUE(platform::machine::AddDiskToMachine(second, shared, &error)) << error;
  ASSERT_TRUE(platform::machine::OpenMachine(second, &error)) << error;
  platform::storage::EnsureMounted();
  char16_t letter = 0;
  for (auto& v : platform::storage::MountedVolumes())
    if (v.disk_number == 0 && v.letter) letter = v.letter;
  ASSERT_TRUE(letter);
  WCHAR volume_path[] = u"\\\\.\\X:";
  volume_path[4] = letter;
  const std::u16string file = std::u16string(1, letter) + u":\\loop.txt";
  const ShortLockWait short_wait;

  struct Case {
    const char* what;
    std::string helper;  // the first folder's program, holding until RELEASE
    DWORD file, lock;    // what the second folder's calls get meanwhile
  } cases[] = {
      {"a file call that does not end", "hold-call " + Quote(folder()) + " 0", ERROR_LOCK_VIOLATION, 0},
      {"a file open", "hold " + Quote(folder()) + " 0 OPEN.TXT", 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::fs::ReleaseAllDrivers();
    const int pid = start_holding(c.helper);
    ASSERT_NE(pid, 0);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : 0u, c.file);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.lock) {
      HANDLE v = CreateFileW(volume_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      DWORD returned = 0;
      EXPECT_FALSE(v != INVALID_HANDLE_VALUE &&
                   DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
      EXPECT_EQ(GetLastError(), c.lock);
      if (v != INVALID_HANDLE_VALUE) CloseHandle(v);
    }
    platform::fs::ReleaseAllDrivers();
    let_go(pid);
  }
  platform::machine::SetCurrent(nullptr);
  auto fsck = fstest::Run("fsck.fat -n " + Quote(extract(0, "loop.part")));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// The image's record file (its volume lock and change counts) made a folder
// (damaged, or planted) before this process first used it: without the volume
// lock a file call would write unseen by the other processes using the image,
// so it fails (ERROR_LOCK_VIOLATION) and the machine log names the file; the
// volume holds nothing new (mdir) and stays sound (fsck.fat).
TEST_F(SharedVolume, AVolumeLockThatCannotBeUsedLetsNothingBeWritten) {
  make_fat32(0, 72 * kMiB);
  const std::string records = RecordFileOf(image(0));
  ASSERT_EQ(fstest::Run("rm -f " + Quote(records) + " && mkdir " + Quote(records)).status, 0);
  const char16_t letter = open_here(0);
  const std::u16string file = std::u16string(1, letter) + u":\\planted.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  platform::fs::ReleaseAllDrivers();
  const std::string part = extract(0, "fat.part");
  auto listing = fstest::Run("mdir -i " + Quote(part) + " -b ::/ | tr A-Z a-z");
  EXPECT_EQ(listing.output.find("planted"), std::string::npos) << listing.output;
  auto fsck = fstest::Run("fsck.fat -n " + Quote(part));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  auto log = fstest::Run("grep -cF " + Quote(records) + " " + Quote(folder() + "/machine.log"));
  EXPECT_NE(log.output.substr(0, 1), "0") << log.output;
  fstest::Run("rmdir " + Quote(records));
}

// A lock of a volume fails while another process has a file open on it, and
// succeeds once that file is closed.
TEST_F(SharedVolume, LockFailsWhileAnotherProcessHasAFileOpen) {
  make_fat32(0, 72 * kMiB);
  std::string ready = dir.file("ready"), release = dir.file("release");
  std::string command = Quote(FS_SHARE_HELPER) + " hold " + Quote(folder()) + " 0 open.txt " + Quote(ready) + " " +
                        Quote(release) + " > " + Quote(dir.file("hold.out")) + " 2>&1 & echo $!";
  int pid = std::stoi(fstest::Run(command).output);
  ASSERT_EQ(fstest::Run("for i in $(seq 300); do [ -e " + Quote(ready) + " ] && exit 0; sleep 0.1; done; exit 1").status, 0);

  char16_t letter = open_here(0);
  WCHAR path[] = u"\\\\.\\X:";
  path[4] = letter;
  HANDLE volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  fstest::Run("touch " + Quote(release) + "; while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.05; done");
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) << GetLastError();
  // While it is held, the other process cannot open the volume for its files.
  auto r = fstest::Run(Quote(FS_SHARE_HELPER) + " hold " + Quote(folder()) + " 0 late.txt " + Quote(dir.file("r2")) + " " +
                       Quote(release));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("error 5"), std::string::npos) << r.output;
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  CloseHandle(volume);
  platform::fs::ReleaseAllDrivers();
  r = fstest::Run("fsck.fat -n " + Quote(extract(0, "fat.part")));
  EXPECT_EQ(r.status, 0) << r.output;
}

// One process reads files of an NTFS volume in small pieces while another
// creates folders and files on it: the reader's open files carry on over the
// fresh view each change gives (cmp against the files put in by ntfscp), and
// the volume stays sound (ntfsfix -n) with every folder (ntfsls).
TEST_F(SharedVolume, NtfsReaderCarriesOnWhileAnotherProcessWrites) {
  add_disk(0, 41 * kMiB, "7");
  std::string fresh = dir.file("ntfs.fresh");
  ASSERT_TRUE(fstest::MakeNtfsImage(fresh, 40 * kMiB, 512, "Shared"));
  std::vector<std::string> names;
  std::string puts;
  for (int i = 0; i < 6; ++i) {
    names.push_back("data" + std::to_string(i) + ".bin");
    puts += "head -c " + std::to_string(200000 + 37 * i) + " /dev/urandom > " + Quote(dir.file(names.back())) +
            " && ntfscp -q " + Quote(fresh) + " " + Quote(dir.file(names.back())) + " " + names.back() + " && ";
  }
  auto r = fstest::Run(puts + "dd if=" + Quote(fresh) + " of=" + Quote(image(0)) +
                       " bs=1M seek=1 conv=notrunc,sparse status=none");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string out = dir.file("out");
  ASSERT_EQ(fstest::Run("mkdir " + Quote(out)).status, 0);

  std::string helper = Quote(FS_SHARE_HELPER), machine = Quote(folder()), go = Quote(dir.file("go"));
  std::string listed;
  for (auto& n : names) listed += " " + n;
  r = run_two(helper + " read " + machine + " 0 " + Quote(out) + " " + go + listed,
              helper + " folders " + machine + " 0 new 40 " + go, "");
  EXPECT_EQ(r.status, 0) << r.output;
  for (auto& n : names) {
    r = fstest::Run("cmp " + Quote(dir.file(n)) + " " + Quote(out + "/" + n));
    EXPECT_EQ(r.status, 0) << n << ": " << r.output;
  }
  // A shadow copy (the migration reads through one) is taken whole, never
  // in the middle of the other process's change: every file reads back from
  // every copy (compared with the files put in by ntfscp).
  std::string go2 = Quote(dir.file("go2"));
  r = run_two(helper + " read-shadow " + machine + " 0 " + Quote(dir.path()) + " " + go2 + " 12" + listed,
              helper + " folders " + machine + " 0 more 60 " + go2, "");
  EXPECT_EQ(r.status, 0) << r.output;
  std::string part = extract(0, "ntfs.part");
  r = fstest::Run("ntfsfix -n " + Quote(part));
  EXPECT_EQ(r.status, 0) << r.output;
  r = fstest::Run("ntfsls " + Quote(part) + " | grep -c '^new-\\|^more-'");
  EXPECT_EQ(r.output, "100\n");
  r = fstest::Run("ntfscat " + Quote(part) + " data3.bin | cmp - " + Quote(dir.file("data3.bin")));
  EXPECT_EQ(r.status, 0) << r.output;
}

// Writes `name` in 64 KiB WriteFiles, then reads it back in 48 KiB ReadFiles
// (pieces that straddle the writes'); false at the first failure or difference.
bool WriteAndReadBack(const std::u16string& name, const std::string& content) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < content.size(); at += 64 * 1024) {
    const DWORD n = static_cast<DWORD>(std::min<size_t>(64 * 1024, content.size() - at));
    DWORD put = 0;
    ok = WriteFile(h, content.data() + at, n, &put, nullptr) && put == n;
  }
  ok = ok && SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0;
  std::string back;
  std::vector<char> piece(48 * 1024);
  for (DWORD got = 1; ok && got > 0;) {
    ok = ReadFile(h, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr);
    back.append(piece.data(), got);
  }
  return CloseHandle(h) && ok && back == content;
}

TEST_F(SharedVolume, TransfersOnTwoVolumesAtOnceKeepEveryByte) {
  make_fat32(0, 72 * kMiB);
  add_disk(1, 41 * kMiB, "7");
  std::string fresh = dir.file("ntfs.fresh");
  ASSERT_TRUE(fstest::MakeNtfsImage(fresh, 40 * kMiB, 512, "Shared"));
  auto r = fstest::Run("dd if=" + Quote(fresh) + " of=" + Quote(image(1)) + " bs=1M seek=1 conv=notrunc,sparse status=none");
  ASSERT_EQ(r.status, 0) << r.output;
  const char16_t letters[2] = {open_here(0), open_here(1)};
  auto path = [&](int volume, const std::string& name) {
    std::u16string p{letters[volume], u':', u'\\'};
    for (char c : name) p += static_cast<char16_t>(c);
    return p;
  };
  auto content = [](int volume, int n) { return test_support::LcgBytes(300000 + 4099 * n, static_cast<uint32_t>(7 * volume + n)); };
  constexpr int kBigFiles = 6, kSmallFiles = 60;

  // Another process writes files on the NTFS volume all the while.
  std::string helper = Quote(FS_SHARE_HELPER), go = dir.file("go");
  ASSERT_EQ(fstest::Run("touch " + Quote(go)).status, 0);
  fstest::CommandResult other;
  std::thread process([&] {
    other = fstest::Run(helper + " files " + Quote(folder()) + " 1 p 40 " + Quote(go));
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> movers;
  for (int volume : {0, 1})
    movers.emplace_back([&, volume] {
      for (int n = 0; n < kBigFiles; ++n)
        if (!WriteAndReadBack(path(volume, "BIG" + std::to_string(n) + ".BIN"), content(volume, n))) ++failures;
    });
  // A third thread makes small files and lists the roots on both, between the transfers.
  movers.emplace_back([&] {
    for (int n = 0; n < kSmallFiles; ++n) {
      const int volume = n % 2;
      const std::string text = "small " + std::to_string(n);
      HANDLE h = CreateFileW(path(volume, "S" + std::to_string(n) + ".TXT").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
      DWORD put = 0;
      if (h == INVALID_HANDLE_VALUE || !WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) ||
          !CloseHandle(h))
        ++failures;
      WIN32_FIND_DATAW found;
      HANDLE find = FindFirstFileW(path(volume, "*").c_str(), &found);
      if (find == INVALID_HANDLE_VALUE || !FindClose(find)) ++failures;
    }
  });
  for (auto& t : movers) t.join();
  process.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(other.status, 0) << other.output;
  platform::fs::ReleaseAllDrivers();

  std::string fat = extract(0, "fat.part"), ntfs = extract(1, "ntfs.part");
  r = fstest::Run("fsck.fat -n " + Quote(fat));
  EXPECT_EQ(r.status, 0) << r.output;
  r = fstest::Run("ntfsfix -n " + Quote(ntfs));
  EXPECT_EQ(r.status, 0) << r.output;
  for (int n = 0; n < kBigFiles; ++n) {
    const std::string name = "BIG" + std::to_string(n) + ".BIN";
    r = fstest::Run("mtype -i " + Quote(fat) + " ::/" + name);
    EXPECT_TRUE(r.output == content(0, n)) << name << " differs on FAT";
    r = fstest::Run("ntfscat " + Quote(ntfs) + " " + name);
    EXPECT_TRUE(r.output == content(1, n)) << name << " differs on NTFS";
  }
  r = fstest::Run("mtype -i " + Quote(fat) + " ::/S58.TXT");
  EXPECT_EQ(r.output, "small 58");
  r = fstest::Run("ntfscat " + Quote(ntfs) + " S59.TXT");
  EXPECT_EQ(r.output, "small 59");
  r = fstest::Run("ntfsls " + Quote(ntfs) + " | grep -c '^p-'");
  EXPECT_EQ(r.output, "40\n") << "the other process's files";
}

}  // namespace
