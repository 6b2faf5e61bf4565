// Copy-on-write snapshots of a machine's volumes, with other real processes
// of the machine writing the volume: the snapshot must read, byte for byte,
// what the volume held when it was taken (cmp, then ntfscat or mtype on a
// dump of it), its side store must hold exactly the blocks changed since, and
// nothing may stay behind in the temporary folder, even when the process
// holding the snapshot is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "fs/fs_fixture.h"
#include "platform/core/error.h"
#include "platform/core/image_coordination.h"
#include "platform/core/snapshot_table.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shadow_copy.h"
#include "platform/fs/volume_set.h"
#include "platform/fs/volume_share.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/registry/live_registry.h"
#include "platform/storage/mount_manager.h"
#include "platform/storage/volume_table.h"
#include "tests/support/host_mounts.h"

using fstest::Quote;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct Record {
  uint64_t owner, device, inode, offset, length;
  uint32_t store_fd, map_fd;
};

// The snapshot table of an image (in the host's folder of image records).
std::string TableOf(const std::string& image) {
  struct stat st {};
  EXPECT_EQ(::stat(image.c_str(), &st), 0) << image;
  return platform::ImageCoordinationFolder() + "/" + platform::ImageCoordinationName(st.st_dev, st.st_ino, "snapshots");
}

// The records of an image's snapshot table in use, as the file says.
std::vector<Record> TableRecords(const std::string& image, uint64_t* in_use = nullptr) {
  auto bytes = fstest::ReadHostFile(TableOf(image));
  std::vector<Record> out;
  if (bytes.size() < 4096) return out;
  if (in_use) std::memcpy(in_use, bytes.data() + 8, 8);
  for (size_t at = 64; at + 64 <= 4096; at += 64) {
    Record r {};
    std::memcpy(&r.owner, bytes.data() + at, 8);
    std::memcpy(&r.device, bytes.data() + at + 8, 8);
    std::memcpy(&r.inode, bytes.data() + at + 16, 8);
    std::memcpy(&r.offset, bytes.data() + at + 24, 8);
    std::memcpy(&r.length, bytes.data() + at + 32, 8);
    std::memcpy(&r.store_fd, bytes.data() + at + 40, 4);
    std::memcpy(&r.map_fd, bytes.data() + at + 44, 4);
    if (r.owner) out.push_back(r);
  }
  return out;
}

// Size of a snapshot's side store, through its owner's descriptor; -1 when gone.
int64_t SideStoreBytes(const Record& r) {
  struct stat st {};
  std::string path = "/proc/" + std::to_string(r.owner) + "/fd/" + std::to_string(r.store_fd);
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// 4 KiB blocks (from the start of the files) in which two equal-sized files differ.
uint64_t DifferingBlocks(const std::string& a, const std::string& b) {
  auto x = fstest::ReadHostFile(a), y = fstest::ReadHostFile(b);
  EXPECT_EQ(x.size(), y.size());
  uint64_t n = 0;
  for (size_t at = 0; at < x.size() && at < y.size(); at += 4096) {
    size_t len = std::min<size_t>(4096, x.size() - at);
    if (std::memcmp(x.data() + at, y.data() + at, len) != 0) ++n;
  }
  return n;
}

// True once `pid` has ended (gone, or a zombie whose files are closed).
bool Dead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  size_t close = stat.rfind(") ");
  return close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

std::string Repeated(const std::string& text) {
  std::string body;
  while (body.size() < 40000) body += text;
  return body;
}

struct FileSystemCase {
  const char* name;
  const char* type;  // MBR partition type
  const char* cat;   // prints a file of the partition image $1, name $2
};

class Snapshot : public ::testing::TestWithParam<FileSystemCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(folder(), &error)) << error;
    platform::storage::ResetMountManager();
    ::mkdir(temp().c_str(), 0700);
  }

  void TearDown() override {
    platform::fs::ReleaseAllDrivers();
    platform::storage::ResetMountManager();
    platform::machine::SetCurrent(nullptr);
    platform::registry::CloseLiveRegistry();
  }

  // Disk 0 with one partition from 1 MiB on, formatted as the case says; opened here.
  void make_volume(const FileSystemCase& fs) {
    platform::machine::DiskConfig d;
    d.number = 0;
    d.size = 65 * kMiB;
    std::string error;
    ASSERT_TRUE(platform::machine::AddDiskToMachine(folder(), d, &error)) << error;
    auto r = fstest::Run("echo 'start=2048, type=" + std::string(fs.type) + "' | sfdisk -q " + Quote(image()));
    ASSERT_EQ(r.status, 0) << r.output;
    if (std::string(fs.name) == "NTFS") {
      std::string fresh = dir.file("ntfs.fresh");
      ASSERT_TRUE(fstest::MakeNtfsImage(fresh, 64 * kMiB, 512, "Snap"));
      r = fstest::Run("dd if=" + Quote(fresh) + " of=" + Quote(image()) +
                      " bs=1M seek=1 conv=notrunc,sparse status=none");
    } else {
      r = fstest::Run("mkfs.fat -F 32 -s 1 -n SNAP --offset=2048 " + Quote(image()) + " 65536 >/dev/null");
    }
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(platform::machine::OpenMachine(folder(), &error)) << error;
    platform::storage::EnsureMounted();
    for (auto& v : platform::storage::MountedVolumes())
      if (v.disk_number == 0) volume = v;
    ASSERT_TRUE(volume.device && volume.letter) << "disk 0 has no lettered volume";
    letter = std::string(1, static_cast<char>(volume.letter));
  }

  // Runs the helper as another process of the machine, with its own temporary folder.
  fstest::CommandResult helper(const std::string& args) {
    return fstest::Run("TMPDIR=" + Quote(temp()) + " " + Quote(FS_SNAPSHOT_HELPER) + " " + Quote(folder()) + " " + args);
  }

  std::string part(const std::string& name) {
    std::string out = dir.file(name);
    auto r = fstest::Run("dd if=" + Quote(image()) + " of=" + Quote(out) + " bs=1M skip=1 status=none");
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  std::string dump(platform::BlockDevice& device, const std::string& name) {
    std::vector<uint8_t> bytes(device.size());
    EXPECT_TRUE(device.read_at(0, bytes.data(), bytes.size())) << GetLastError();
    std::string out = dir.file(name);
    fstest::WriteHostFile(out, bytes);
    return out;
  }

  std::string cat(const FileSystemCase& fs, const std::string& image_file, const std::string& name) {
    auto r = fstest::Run("set -- " + Quote(image_file) + " " + Quote(name) + "; " + fs.cat);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  bool temp_is_empty() const {
    return std::filesystem::is_empty(temp());
  }

  std::string folder() const { return dir.file("pc"); }
  std::string image() const { return folder() + "/disk0.img"; }
  std::string temp() const { return dir.file("tmp"); }

  fstest::ScratchDir dir;
  platform::storage::MountedVolume volume;
  std::string letter;
};

// The writer runs on another machine folder that lists the same image: it
// finds the snapshot all the same (the table belongs to the image), so the
// snapshot keeps the volume as it was taken.
TEST_P(Snapshot, KeepsWhatAProgramOfAnotherMachineFolderChanged) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  auto r = helper("write " + letter + " keep.txt old-");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string before = part("before.part");
  const std::string second = dir.file("pc2");
  std::string error;
  ASSERT_TRUE(platform::machine::CreateMachineFolder(second, &error)) << error;
  platform::machine::DiskConfig shared;
  shared.number = 0;
  shared.image = image();
  ASSERT_TRUE(platform::machine::AddDiskToMachine(second, shared, &error)) << error;

  DWORD e = 0;
  auto snap = platform::TakeSnapshot(volume.device, &e);
  ASSERT_TRUE(snap) << e;
  r = fstest::Run("TMPDIR=" + Quote(temp()) + " " + Quote(FS_SNAPSHOT_HELPER) + " " + Quote(second) + " write " +
                  letter + " keep.txt new-");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string after = part("after.part");
  EXPECT_EQ(cat(fs, after, "keep.txt"), Repeated("new-"));
  const std::string frozen = dump(*snap, "snap.part");
  r = fstest::Run("cmp " + Quote(before) + " " + Quote(frozen));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(cat(fs, frozen, "keep.txt"), Repeated("old-"));
}

TEST_P(Snapshot, KeepsWhatAnotherProcessChangedAsItWas) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  auto r = helper("write " + letter + " keep.txt old-");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string before = part("before.part");

  DWORD e = 0;
  int n = platform::fs::CreateShadowCopy(platform::to_utf16(letter + ":"), &e);
  ASSERT_GT(n, 0) << e;
  auto snap = platform::TakeSnapshot(volume.device, &e);
  ASSERT_TRUE(snap) << e;
  ASSERT_EQ(TableRecords(image()).size(), 2u);
  for (auto& rec : TableRecords(image())) EXPECT_EQ(SideStoreBytes(rec), 0) << "taking a snapshot copies nothing";

  r = helper("write " + letter + " keep.txt new-");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string after = part("after.part");
  ASSERT_NE(fstest::Run("cmp -s " + Quote(before) + " " + Quote(after)).status, 0) << "the helper changed nothing";

  // The snapshot is the volume as it was, byte for byte, and readable so by
  // tools that did not write it.
  std::string frozen = dump(*snap, "snap.part");
  r = fstest::Run("cmp " + Quote(before) + " " + Quote(frozen));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(cat(fs, frozen, "keep.txt"), Repeated("old-"));
  EXPECT_EQ(cat(fs, after, "keep.txt"), Repeated("new-"));
  // The shadow copy serves the old file through the file API.
  std::u16string old_path = platform::fs::ShadowCopyDeviceName(n) + u"\\keep.txt";
  HANDLE h = CreateFileW(old_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  std::string text(50000, '\0');
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr));
  CloseHandle(h);
  EXPECT_EQ(text.substr(0, got), Repeated("old-"));

  // Each side store holds the changed blocks and not much else: the blocks
  // that differ now, and the few the file system changed and then changed
  // back (the free count, the dirty flag, a freed and reallocated cluster's
  // table entries), which the snapshot had to keep all the same. The exact
  // count is the next test's.
  const int64_t changed = static_cast<int64_t>(DifferingBlocks(before, after) * 4096);
  for (auto& rec : TableRecords(image())) {
    EXPECT_GE(SideStoreBytes(rec), changed);
    EXPECT_LE(SideStoreBytes(rec), changed + 4 * 4096);
    EXPECT_EQ(SideStoreBytes(rec) % 4096, 0);
  }

  EXPECT_TRUE(platform::fs::ReleaseShadowCopy(n));
  snap.reset();
  uint64_t in_use = 99;
  EXPECT_TRUE(TableRecords(image(), &in_use).empty());
  EXPECT_EQ(in_use, 0u);
  EXPECT_TRUE(temp_is_empty());
}

TEST_P(Snapshot, SideStoreHoldsOnlyTheChangedBlocks) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  std::string before = part("before.part");
  DWORD e = 0;
  auto snap = platform::TakeSnapshot(volume.device, &e);
  ASSERT_TRUE(snap) << e;
  ASSERT_EQ(TableRecords(image()).size(), 1u);
  const Record rec = TableRecords(image())[0];
  // Writes that start and end inside blocks, one across a block boundary, one
  // that rewrites bytes already saved, and one that writes what is there.
  const uint64_t at = volume.offset;
  for (std::string args : {std::to_string(at + 40000 * 512) + " 100 7", std::to_string(at + 30 * kMiB + 4000) + " 200 9",
                           std::to_string(at + 40000 * 512 + 50) + " 10 8", std::to_string(at + 50 * kMiB) + " 8192 0"}) {
    auto r = helper("raw 0 " + args);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  std::string after = part("after.part");
  EXPECT_EQ(DifferingBlocks(before, after), 3u);
  EXPECT_EQ(SideStoreBytes(rec), 3 * 4096);
  auto r = fstest::Run("cmp " + Quote(before) + " " + Quote(dump(*snap, "snap.part")));
  EXPECT_EQ(r.status, 0) << r.output;
  snap.reset();
  EXPECT_EQ(SideStoreBytes(rec), -1);
  EXPECT_TRUE(temp_is_empty());
}

TEST_P(Snapshot, GoesWithTheProcessThatHeldIt) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  platform::fs::ReleaseAllDrivers();
  std::string ready = dir.file("ready");
  auto started = fstest::Run("TMPDIR=" + Quote(temp()) + " " + Quote(FS_SNAPSHOT_HELPER) + " " + Quote(folder()) +
                             " hold " + letter + " " + Quote(ready) + " >/dev/null 2>&1 & echo $!");
  pid_t holder = std::stoi(started.output);
  for (int waited = 0; !std::filesystem::exists(ready) && waited < 2000; ++waited) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(ready)) << "the holder never took its snapshot";
  ASSERT_EQ(TableRecords(image()).size(), 1u);
  const Record rec = TableRecords(image())[0];
  EXPECT_EQ(rec.owner, static_cast<uint64_t>(holder));

  auto r = helper("raw 0 " + std::to_string(volume.offset + 20 * kMiB) + " 4096 5");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(SideStoreBytes(rec), 4096);
  EXPECT_TRUE(temp_is_empty()) << "the side store has no name in the temporary folder";

  ::kill(holder, SIGKILL);
  for (int waited = 0; !Dead(holder) && waited < 500; ++waited) usleep(10000);
  ASSERT_TRUE(Dead(holder));
  EXPECT_TRUE(temp_is_empty());
  // Writers go on past the dead snapshot, and the first program to open the
  // table afterwards (this writer) lets go of its record: the table outlives
  // the image, and the next file given the image's inode must not find a
  // snapshot in use.
  r = helper("raw 0 " + std::to_string(volume.offset + 21 * kMiB) + " 4096 6");
  ASSERT_EQ(r.status, 0) << r.output;
  uint64_t left = 99;
  EXPECT_TRUE(TableRecords(image(), &left).empty());
  EXPECT_EQ(left, 0u);
  DWORD e = 0;
  int n = platform::fs::CreateShadowCopy(platform::to_utf16(letter + ":"), &e);
  ASSERT_GT(n, 0) << e;
  uint64_t in_use = 0;
  auto records = TableRecords(image(), &in_use);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].owner, static_cast<uint64_t>(getpid()));
  EXPECT_EQ(in_use, 1u);
  EXPECT_TRUE(platform::fs::ReleaseShadowCopy(n));
  EXPECT_TRUE(temp_is_empty());
}

// Starts the helper as another program of the machine, in the background;
// its process id.
pid_t StartHelper(const std::string& command) {
  auto r = fstest::Run(command + " >/dev/null 2>&1 & echo $!");
  return r.status == 0 ? static_cast<pid_t>(std::stoi(r.output)) : -1;
}

void KillAndWait(pid_t pid) {
  ::kill(pid, SIGKILL);
  for (int waited = 0; !Dead(pid) && waited < 1000; ++waited) usleep(5000);
}

bool WaitForFile(const std::string& path) {
  for (int waited = 0; waited < 3000; ++waited) {
    if (std::filesystem::exists(path)) return true;
    usleep(10000);
  }
  return false;
}

// The paths of every file of a volume image as the file system's own tools
// list them (ntfsls, or mdir), sorted; then the checksums of some of them as
// those tools read them (ntfscat, or mtype).
std::vector<std::string> FileList(const FileSystemCase& fs, const std::string& image) {
  const std::string q = Quote(image);
  const std::string list =
      std::string(fs.name) == "NTFS"
          ? "ntfsls -R -p / " + q +
                " | awk '/:$/ {d = substr($0, 1, length($0) - 1); if (d == \"/\") d = \"\"; dirs[d] = 1; next} "
                "/^$/ {next} {n[++c] = d \"/\" $0} END {for (i = 1; i <= c; i++) if (!(n[i] in dirs)) print n[i]}'"
          : "mdir -/ -b -i " + q + " ::/ | grep -v '/$'";
  auto r = fstest::Run("(" + list + ") | sort");
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> paths;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) paths.push_back(line);
  return paths;
}

std::string FileSums(const FileSystemCase& fs, const std::string& image, const std::vector<std::string>& paths) {
  std::string script;
  for (const std::string& path : paths)
    script += "printf '%s ' " + Quote(path) + "; " +
              (std::string(fs.name) == "NTFS" ? "ntfscat " + Quote(image) + " " + Quote(path)
                                               : "mtype -i " + Quote(image) + " " + Quote(path)) +
              " | md5sum; ";
  return fstest::Run(script).output;
}

// Another program works the volume all the time, taken at random moments
// (creations, growth, rewrites, renames and deletions, files and folders),
// and is killed with SIGKILL at a random moment after the snapshot; a second
// one takes over and is killed too. Each round the snapshot is taken while
// the machine's volume lock keeps the writers out of their file calls, and
// the partition is copied by dd at that moment: the snapshot, read whole
// after both kills, must be that copy byte for byte (cmp), and file for file
// (ntfscat or mtype). Bounded rounds of a few seconds from a printed seed
// (DRUM_SNAPSHOT_SEED gives another).
TEST_P(Snapshot, StaysAsTakenWhileWritersWorkAndAreKilled) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  platform::fs::ReleaseAllDrivers();
  const std::string pristine = part("pristine.part");
  uint32_t seed = 46001;
  if (const char* given = std::getenv("DRUM_SNAPSHOT_SEED")) seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 0));
  std::printf("snapshot stress seed %u (DRUM_SNAPSHOT_SEED)\n", seed);
  std::mt19937 random(seed);
  const std::string helper = "TMPDIR=" + Quote(temp()) + " " + Quote(FS_SNAPSHOT_HELPER) + " " + Quote(folder());
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    // Each round from the same volume: a killed writer leaves it as it was cut.
    auto r = fstest::Run("dd if=" + Quote(pristine) + " of=" + Quote(image()) +
                         " bs=1M seek=1 conv=notrunc status=none");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string ready = dir.file("ready" + std::to_string(round));
    pid_t writer = StartHelper(helper + " churn " + letter + " " + std::to_string(random()) + " " + Quote(ready));
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(WaitForFile(ready)) << "the writer never got going";
    usleep(random() % 300000);

    std::string reference;
    std::shared_ptr<platform::BlockDevice> snap;
    {
      platform::fs::SharedVolumeKey image_key;
      ASSERT_TRUE(platform::fs::SharedVolumeKeyOf(image(), 0, &image_key));
      auto lock = platform::fs::VolumeShareLock::open(image_key);
      ASSERT_TRUE(lock && lock->lock());
      reference = part("reference" + std::to_string(round) + ".part");
      DWORD e = 0;
      snap = platform::TakeSnapshot(volume.device, &e);
      ASSERT_TRUE(snap) << e;
    }
    usleep(20000 + random() % 400000);
    KillAndWait(writer);
    const std::string ready2 = dir.file("again" + std::to_string(round));
    pid_t second = StartHelper(helper + " churn " + letter + " " + std::to_string(random()) + " " + Quote(ready2));
    ASSERT_GT(second, 0);
    WaitForFile(ready2);
    usleep(random() % 300000);
    KillAndWait(second);

    std::string frozen = dump(*snap, "snap" + std::to_string(round) + ".part");
    r = fstest::Run("cmp " + Quote(reference) + " " + Quote(frozen));
    EXPECT_EQ(r.status, 0) << r.output;
    // The same files, and the same bytes in a seeded few of them.
    const std::vector<std::string> files = FileList(fs, reference);
    EXPECT_EQ(FileList(fs, frozen), files);
    std::vector<std::string> some;
    for (size_t i = 0; i < 8 && !files.empty(); ++i) some.push_back(files[random() % files.size()]);
    EXPECT_EQ(FileSums(fs, frozen, some), FileSums(fs, reference, some));
    EXPECT_NE(fstest::Run("cmp -s " + Quote(reference) + " " + Quote(part("after.part"))).status, 0)
        << "the writers changed nothing after the snapshot";
    snap.reset();
    EXPECT_TRUE(TableRecords(image()).empty());
  }
  EXPECT_TRUE(temp_is_empty());
}

// The snapshot's side store on a small temporary folder (a 16 MiB tmpfs)
// while another program writes 24 MiB: where the old blocks no longer fit,
// the snapshot is given up, never the writer's writes. The writer's every
// call succeeds and its file reads back whole; no process dies (a store into
// a mapped page tmpfs has no room for would be a SIGBUS); reading the
// snapshot then fails with ERROR_DISK_FULL, and the shadow copy says why,
// naming the folder.
TEST_P(Snapshot, SideStoreThatCannotGrowGivesUpTheSnapshotNotTheWrites) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  test_support::SmallTmpfs small(dir.file("small"), 16);
  if (!small.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  platform::fs::ReleaseAllDrivers();
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  setenv("TMPDIR", small.folder().c_str(), 1);
  DWORD e = 0;
  int n = platform::fs::CreateShadowCopy(platform::to_utf16(letter + ":"), &e);
  if (saved) setenv("TMPDIR", keep.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_GT(n, 0) << e;
  auto r = helper("fill " + letter + " big.bin 24");
  EXPECT_EQ(r.status, 0) << "the writer's calls must succeed: " << r.output;
  // The shadow copy is gone as a whole, by name.
  std::u16string root = platform::fs::ShadowCopyDeviceName(n) + u"\\";
  EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  // The writer's file is on the volume, whole (read by the tools).
  platform::fs::ReleaseAllDrivers();
  std::string after = part("after.part");
  const std::vector<std::string> files = FileList(fs, after);
  EXPECT_NE(std::find_if(files.begin(), files.end(), [](const std::string& f) { return f.find("big.bin") != f.npos; }),
            files.end());
  EXPECT_TRUE(platform::fs::ReleaseShadowCopy(n));
  EXPECT_TRUE(TableRecords(image()).empty());
}

// A writer that cannot reach a live snapshot's files (here: a process at its
// limit of open descriptors) cannot keep the old bytes for it. Its write goes
// ahead, and the snapshot is given up: reading it fails with ERROR_DISK_FULL,
// rather than serving the writer's new bytes as if they were the old ones.
TEST_P(Snapshot, WriterThatCannotReachTheSnapshotGivesItUp) {
  const auto& fs = GetParam();
  make_volume(fs);
  if (HasFatalFailure()) return;
  DWORD e = 0;
  auto snap = platform::TakeSnapshot(volume.device, &e);
  ASSERT_TRUE(snap) << e;
  std::vector<uint8_t> before(64 * 1024);
  ASSERT_TRUE(snap->read_at(20 * kMiB, before.data(), before.size()));
  auto r = helper("raw-tight 0 " + std::to_string(volume.offset + 20 * kMiB) + " 65536 7");
  ASSERT_EQ(r.status, 0) << "the write must go ahead: " << r.output;
  std::vector<uint8_t> now(before.size());
  const bool read = snap->read_at(20 * kMiB, now.data(), now.size());
  EXPECT_FALSE(read && now != before) << "the snapshot serves the writer's new bytes";
  EXPECT_FALSE(read);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_TRUE(platform::SnapshotGivenUp(*snap));
}

TEST(SnapshotGivenUp, SaysWhyAndFailsEveryRead) {
  fstest::ScratchDir dir;
  test_support::SmallTmpfs small(dir.file("small"), 1);
  if (!small.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string image = dir.file("disk.img");
  ASSERT_EQ(fstest::Run("truncate -s 8M " + Quote(image)).status, 0);
  platform::UseSnapshotTable("");
  auto live = std::shared_ptr<platform::BlockDevice>(platform::FileBlockDevice::open(image, 512));
  ASSERT_TRUE(live);
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  setenv("TMPDIR", small.folder().c_str(), 1);
  DWORD e = 0;
  auto snap = platform::TakeSnapshot(live, &e);
  ASSERT_TRUE(snap) << e;
  std::string why;
  EXPECT_FALSE(platform::SnapshotGivenUp(*snap, &why));
  // 4 MiB of new bytes: their old blocks do not fit into the 1 MiB folder.
  std::vector<uint8_t> bytes(4 << 20, 0x5A);
  EXPECT_TRUE(live->write_at(0, bytes.data(), bytes.size())) << "the write is never refused";
  if (saved) setenv("TMPDIR", keep.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_TRUE(platform::SnapshotGivenUp(*snap, &why));
  EXPECT_NE(why.find(small.folder()), std::string::npos) << why;
  std::vector<uint8_t> back(4096);
  EXPECT_FALSE(snap->read_at(6 << 20, back.data(), back.size())) << "not even a block nobody wrote";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  std::vector<uint8_t> now(bytes.size());
  ASSERT_TRUE(live->read_at(0, now.data(), now.size()));
  EXPECT_TRUE(now == bytes);
}

// The machine folder's working files, planted by someone else: a FIFO named
// machine.log or registry.reg.new, links (symbolic or hard) named
// registry.reg.new or registry.reg.lock, or in the place of the disk image's
// snapshot table ("snapshots.table" below), to a file outside the folder. Another program of the machine (the helper: it starts, writes
// the registry, logs a disk it cannot open, takes a shadow copy) neither
// hangs (it is ready within its bound) nor writes through them: the outside
// file is as it was, and the log's FIFO is left as it is (a planted
// registry.reg.new loses its name to a fresh file). Where it cannot go on (the
// registry's lock or the snapshot table is no file of its own: a program
// that took or kept shadow copies apart from the others would copy what none
// of them preserved) it says so, naming the file.
TEST(WorkingFiles, PlantedFifosAndLinksNeitherHangNorLeadOutside) {
  fstest::ScratchDir dir;
  const std::string outside = dir.file("outside.txt");
  struct Case {
    const char* name;
    const char* how;  // "fifo", "symlink" or "hardlink"
  } cases[] = {
      {"machine.log", "fifo"},         {"registry.reg.new", "fifo"},     {"registry.reg.new", "symlink"},
      {"registry.reg.new", "hardlink"}, {"registry.reg.lock", "symlink"}, {"registry.reg.lock", "hardlink"},
      {"snapshots.table", "symlink"},  {"snapshots.table", "hardlink"},  {"machine.log", "symlink"},
      {"machine.log", "hardlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as a " + c.how);
    const std::string folder = dir.file(std::string("pc-") + c.how + "-" + c.name);
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(folder, &error)) << error;
    platform::machine::DiskConfig d;
    d.number = 0;
    d.size = 65 * kMiB;
    ASSERT_TRUE(platform::machine::AddDiskToMachine(folder, d, &error)) << error;
    auto r = fstest::Run("echo 'start=2048, type=c' | sfdisk -q " + Quote(folder + "/disk0.img") +
                         " && mkfs.fat -F 32 -s 1 --offset=2048 " + Quote(folder + "/disk0.img") +
                         " 65536 >/dev/null && printf '[disk 5]\\nimage = gone.img\\n' >> " +
                         Quote(folder + "/machine.ini"));
    ASSERT_EQ(r.status, 0) << r.output;
    fstest::WriteHostFile(outside, std::vector<uint8_t>(5000, 'o'));
    const bool table = std::string(c.name) == "snapshots.table";
    std::string error_text;
    ASSERT_TRUE(platform::EnsureImageCoordinationFolder(&error_text)) << error_text;
    const std::string planted = table ? TableOf(folder + "/disk0.img") : folder + "/" + c.name;
    ::unlink(planted.c_str());
    const std::string how = c.how;
    const int planted_ok = how == "fifo"      ? mkfifo(planted.c_str(), 0600)
                           : how == "symlink" ? symlink(outside.c_str(), planted.c_str())
                                              : link(outside.c_str(), planted.c_str());
    ASSERT_EQ(planted_ok, 0);
    const std::string ready = dir.file("ready");
    ::unlink(ready.c_str());
    // Bounded: a program still neither done nor ready after 20 s hangs, and is killed.
    r = fstest::Run(Quote(FS_SNAPSHOT_HELPER) + " " + Quote(folder) + " hold C " + Quote(ready) +
                    " 2>&1 & p=$!; for i in $(seq 200); do [ -e " + Quote(ready) +
                    " ] && break; kill -0 $p 2>/dev/null || break; sleep 0.1; done; if [ -e " + Quote(ready) +
                    " ]; then echo READY; elif kill -0 $p 2>/dev/null; then echo HUNG; fi; kill -9 $p 2>/dev/null; "
                    "wait $p 2>/dev/null; true");
    EXPECT_EQ(r.output.find("HUNG"), std::string::npos) << r.output;
    const bool refused = std::string(c.name) == "registry.reg.lock" || table;
    if (refused) {
      EXPECT_NE(r.output.find(table ? planted : std::string(c.name)), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("READY"), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.output.find("READY"), std::string::npos) << r.output;
    }
    EXPECT_EQ(fstest::ReadHostFile(outside), std::vector<uint8_t>(5000, 'o')) << "written through the planted name";
    struct stat st {};
    if (std::string(c.name) == "machine.log" && how == "fifo") {
      EXPECT_TRUE(::lstat(planted.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    }
    // The folder of image records is every program's: nothing planted stays there.
    if (table) ::unlink(planted.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Snapshot,
                         ::testing::Values(FileSystemCase{"NTFS", "7", "ntfscat \"$1\" \"$2\""},
                                           FileSystemCase{"FAT32", "c", "mtype -i \"$1\" \"::/$2\""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
