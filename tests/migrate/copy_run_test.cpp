// The migration's copy run on simulated disks: a tree with long and short
// names, deep folders, read-only, hidden and system files, set times, a
// file with its own access-control list, a junction and a 300 MiB file,
// copied from NTFS to NTFS and to FAT32, checked on the destination images
// with ntfs-3g's tools (ntfsls, ntfscat, ntfsinfo, ntfssecaudit) and mtools.
// A file held open without sharing is copied through the shadow copy.
// Errors: a full destination, an unreadable file and a destination inside
// the source are reported per file and in the outcome, and no partial copy
// is left behind. What the run reports to its watcher is read by a
// recording report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "clone/clone_fixture.h"
#include "disk/disk_context.h"
#include "disk/shadow_copy.h"
#include "disk/volume_space.h"
#include "fixture_migrate_pc.h"
#include "mainapp/migrate/migration_copy.h"
#include "mainapp/migrate/migration_copy_page.h"
#include "mainapp/migrate/migration_state.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"
#include "program_support/job_report.h"
#include "program_support/language_table.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_set.h"
#include "tests/support/copied_volume.h"
#include "tests/support/ntfs_fuse.h"

namespace {

using clone_fixture::PutFile;
using disk_fixture::Shell;
using migrate_fixture::MigratePc;
using clone_fixture::SetJunction;
using clone_fixture::SetTimes;
using test_support::CopiedVolume;
constexpr uint64_t kMiB = MigratePc::kMiB;
// 2011-03-04 05:06:07 UTC in FILETIME units.
constexpr uint64_t kStamp = 129436887670000000ull;

std::string Utf8(const CString& s) { return platform::to_utf8(s.GetString()); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A DACL of one ACE: S-1-5-21-1-2-3-1001 allowed 0x1301BF.
std::vector<uint8_t> OwnAcl() {
  std::vector<uint8_t> sid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};
  std::vector<uint8_t> acl = {2, 0, 44, 0, 1, 0, 0, 0, 0, 0, 36, 0, 0xBF, 0x01, 0x13, 0x00};
  acl.insert(acl.end(), sid.begin(), sid.end());
  return acl;
}

// A DACL of 40 ACEs (S-1-5-21-1-2-3-1001 to -1040, each allowed 0x1301BF):
// over a kilobyte, more than most descriptors.
std::vector<uint8_t> LongAcl() {
  constexpr int kAces = 40;
  const std::vector<uint8_t> one = OwnAcl();
  const std::vector<uint8_t> ace(one.begin() + 8, one.end());  // 36 bytes
  std::vector<uint8_t> acl = {2, 0, 0, 0, kAces, 0, 0, 0};
  for (int i = 0; i < kAces; ++i) {
    acl.insert(acl.end(), ace.begin(), ace.end());
    acl[acl.size() - 4] = static_cast<uint8_t>(0xE9 + i);  // the last sub-authority: 1001 + i
  }
  acl[2] = static_cast<uint8_t>(acl.size() & 0xFF);
  acl[3] = static_cast<uint8_t>(acl.size() >> 8);
  return acl;
}

void SetOwnAcl(const std::u16string& path, const std::vector<uint8_t>& acl = OwnAcl()) {
  std::vector<uint8_t> sd(20, 0);
  sd[0] = 1;
  sd[2] = 0x04;
  sd[3] = 0x80;
  sd[16] = 20;
  sd.insert(sd.end(), acl.begin(), acl.end());
  ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data()));
}

void ResetRun() {
  DiskContext.ioErrorCount = 0;
  MigrationState = MigrationStateRecord{};
  MigrationProgress = MigrationProgressRecord{};
  FolderDepth = 0;
}

void AddItem(int kind, const std::u16string& path) {
  MigrationItem item;
  item.kind = static_cast<uint8_t>(kind);
  item.path = path;
  MigrationState.items.push_back(item);
  MigrationState.itemCount = static_cast<int32_t>(MigrationState.items.size()) - 1;
}

constexpr int kDeepLevels = 24;

class CopyRunTest : public ::testing::Test {
 protected:
  void MakeTree(bool big) {
    for (const char16_t* folder : {u"C:\\Tree", u"C:\\Tree\\Long Folder Name With Spaces", u"C:\\Tree\\Target",
                                   u"C:\\Tree\\Link", u"C:\\Tree\\RECYCLER", u"C:\\Tree\\Empty"})
      ASSERT_TRUE(CreateDirectoryW(folder, nullptr)) << platform::to_utf8(folder);
    PutFile(u"C:\\Tree\\Long Folder Name With Spaces\\A file with a rather long name.text", "long name");
    PutFile(u"C:\\Tree\\SHORT.TXT", "short");
    PutFile(u"C:\\Tree\\ro.txt", "read only and hidden");
    PutFile(u"C:\\Tree\\sys.dat", "system");
    PutFile(u"C:\\Tree\\acl.txt", "own access list");
    PutFile(u"C:\\Tree\\long acl.txt", "a long access list");
    PutFile(u"C:\\Tree\\Target\\inside.txt", "through the junction");
    // The system's own names below the volume's root are a user's items.
    PutFile(u"C:\\Tree\\RECYCLER\\kept.txt", "kept");
    PutFile(u"C:\\Tree\\pagefile.sys", "kept");
    std::u16string deep = u"C:\\Tree";
    for (int level = 1; level <= kDeepLevels; ++level) {
      deep += u"\\d" + platform::to_utf16(std::to_string(level));
      ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    PutFile(deep + u"\\bottom.txt", "at the bottom");
    SetTimes(u"C:\\Tree\\SHORT.TXT", kStamp, false);
    SetTimes(u"C:\\Tree\\ro.txt", kStamp, false);
    SetTimes(u"C:\\Tree\\Long Folder Name With Spaces", kStamp + 10000000, true);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Tree\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Tree\\sys.dat", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    SetOwnAcl(u"C:\\Tree\\acl.txt");
    SetOwnAcl(u"C:\\Tree\\long acl.txt", LongAcl());
    SetJunction(u"C:\\Tree\\Link", u"C:\\Tree\\Target");
    if (big) {
      // 300 MiB of a seeded pattern, kept on the host as the reference.
      reference = w->pc.folder() + "/big.ref";
      ASSERT_EQ(Shell("openssl enc -aes-128-ctr -nosalt -pass pass:drum -in /dev/zero 2>/dev/null | head -c " +
                      std::to_string(300 * kMiB) + " > '" + reference + "'"),
                0);
      std::ifstream in(reference, std::ios::binary);
      HANDLE h = CreateFileW(u"C:\\Tree\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      std::vector<char> chunk(8 * kMiB);
      while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, chunk.data(), static_cast<DWORD>(in.gcount()), &written, nullptr));
      }
      CloseHandle(h);
    }
  }

  void Boot(uint64_t destinationBytes) {
    w = std::make_unique<MigratePc>(
        migrate_fixture::MigratePcOptions{.sourceBytes = 400 * kMiB, .destinationBytes = destinationBytes});
  }

  std::string reference;
  std::unique_ptr<MigratePc> w;
};

TEST_F(CopyRunTest, TreeToNtfsAndFat32KeepsBytesAttributesTimesAndTheAccessList) {
  Boot(400 * kMiB);
  MakeTree(true);
  // Held open by another program without sharing: only the shadow copy reads it.
  PutFile(u"C:\\Tree\\locked.txt", "held open");
  HANDLE holder = CreateFileW(u"C:\\Tree\\locked.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  HANDLE other = CreateFileW(u"C:\\Tree\\locked.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "the live file cannot be opened while it is held";
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

  for (const char16_t* destination : {u"D:\\Copy", u"E:\\Copy"}) {
    ResetRun();
    ASSERT_TRUE(CreateDirectoryW(destination, nullptr));
    MigrationState.destination = destination;
    AddItem(1, u"C:\\Tree");
    // Every file is copied; FAT keeps no access-control list, which the end
    // message says once, apart from what was not copied: the junction, which
    // FAT cannot hold.
    const bool fat = destination[0] == u'E';
    EXPECT_EQ(RunMigrationCopy(), fat ? MigrationOutcome::CompletedWithErrors : MigrationOutcome::Completed)
        << Utf8(MigrationState.failedItems);
    EXPECT_EQ(MigrationState.failedCount, fat ? 1 : 0) << Utf8(MigrationState.failedItems);
    if (fat) {
      const std::string line = "C:\\Tree\\Link: " + Utf8(LookupString(u"IDS_NotCopiedLink"));
      EXPECT_TRUE(Has(Utf8(MigrationState.failedItems), line)) << Utf8(MigrationState.failedItems);
    }
    EXPECT_EQ(MigrationState.notedCount, fat ? 1 : 0) << Utf8(MigrationState.notedItems);
    if (fat) {
      EXPECT_TRUE(Has(Utf8(MigrationState.notedItems), "access-control lists")) << Utf8(MigrationState.notedItems);
    }
    EXPECT_EQ(FolderDepth, 0) << "the shared nesting counter ends where it started";
    EXPECT_TRUE(ShadowDevicePath.IsEmpty()) << "the shadow copy was released";
  }
  CloseHandle(holder);

  // NTFS: ntfs-3g's tools on the destination image.
  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/Long Folder Name With Spaces/A file with a rather long name.text"), "long name");
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/SHORT.TXT"), "short");
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/locked.txt"), "held open");
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/Target/inside.txt"), "through the junction");
  EXPECT_EQ(ntfs.List("/Copy/Tree/Link"), ".\n..\n") << "a junction is not entered";
  std::string deepPath = "/Copy/Tree";
  for (int level = 1; level <= kDeepLevels; ++level) deepPath += "/d" + std::to_string(level);
  EXPECT_EQ(ntfs.Cat(deepPath + "/bottom.txt"), "at the bottom");
  EXPECT_TRUE(ntfs.SameBytes("/Copy/Tree/big.bin", reference)) << "300 MiB file";
  std::string out = ntfs.List("/Copy/Tree", "-a");
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/RECYCLER/kept.txt"), "kept") << out;
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/pagefile.sys"), "kept") << out;
  EXPECT_TRUE(Has(out, "Empty")) << "an empty folder is made too\n" << out;
  out = ntfs.ListWithTimes("/Copy/Tree");
  EXPECT_TRUE(Has(out, "Mar  4 05:06 2011 SHORT.TXT")) << out;
  EXPECT_TRUE(Has(out, "Mar  4 05:06 2011 Long Folder Name With Spaces")) << "a folder's times\n" << out;
  out = ntfs.Attributes("/Copy/Tree/ro.txt");
  EXPECT_TRUE(Has(out, "READONLY") && Has(out, "HIDDEN")) << out;
  out = ntfs.Attributes("/Copy/Tree/sys.dat");
  EXPECT_TRUE(Has(out, "SYSTEM")) << out;
  out = ntfs.NtfsInfo("/Copy/Tree/Link");
  EXPECT_TRUE(Has(out, "$REPARSE_POINT")) << "the junction stays a junction\n" << out;
  const CopiedVolume source(w->Volume(0, "source.img"), CopiedVolume::Kind::Ntfs);
  EXPECT_EQ(source.Dacl("/Tree/acl.txt"), OwnAcl()) << "the oracle reads the source's list";
  EXPECT_EQ(ntfs.Dacl("/Copy/Tree/acl.txt"), OwnAcl()) << "the copy carries the same list";
  EXPECT_EQ(source.Dacl("/Tree/long acl.txt"), LongAcl());
  EXPECT_EQ(ntfs.Dacl("/Copy/Tree/long acl.txt"), LongAcl()) << "a list larger than most is copied whole too";

  // FAT32: mtools on the destination image, fsck.fat finds nothing.
  const CopiedVolume fat(w->Volume(2, "fat.img"), CopiedVolume::Kind::Fat);
  EXPECT_EQ(fat.Cat("/Copy/Tree/Long Folder Name With Spaces/A file with a rather long name.text"), "long name");
  EXPECT_EQ(fat.Cat("/Copy/Tree/locked.txt"), "held open");
  EXPECT_EQ(fat.Cat(deepPath + "/bottom.txt"), "at the bottom");
  EXPECT_TRUE(fat.SameBytes("/Copy/Tree/big.bin", reference));
  out = fat.Attributes("/Copy/Tree/ro.txt");
  EXPECT_TRUE(Has(out, "R") && Has(out, "H")) << out;
  out = fat.Attributes("/Copy/Tree/sys.dat");
  EXPECT_TRUE(Has(out, "S")) << out;
  out = fat.ListWithTimes("/Copy/Tree");
  EXPECT_TRUE(Has(out, "2011-03-04")) << out;
  EXPECT_TRUE(fat.Consistent(&out)) << out;
}

TEST_F(CopyRunTest, FullDestinationUnreadableFileAndDestinationInsideSourceAreReportedAndLeaveNoPartialCopy) {
  Boot(64 * kMiB);
  MakeTree(false);
  // A file larger than the destination's free space.
  ULARGE_INTEGER freeBytes{}, total{}, freeTotal{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"E:\\", &freeBytes, &total, &freeTotal));
  const uint64_t tooBig = freeBytes.QuadPart + 8 * kMiB;
  ASSERT_LT(tooBig, 390 * kMiB);
  {
    HANDLE h = CreateFileW(u"C:\\huge.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<char> chunk(8 * kMiB, 'h');
    for (uint64_t done = 0; done < tooBig; done += chunk.size()) {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(h, chunk.data(), static_cast<DWORD>(std::min<uint64_t>(chunk.size(), tooBig - done)),
                            &written, nullptr));
    }
    CloseHandle(h);
  }
  ResetRun();
  MigrationState.destination = u"E:";
  AddItem(0, u"C:\\huge.bin");
  AddItem(0, u"C:\\Tree\\SHORT.TXT");
  AddItem(0, u"C:\\Tree\\missing.txt");
  EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::CompletedWithErrors);
  EXPECT_EQ(MigrationState.failedCount, 2) << Utf8(MigrationState.failedItems);
  const std::string failures = Utf8(MigrationState.failedItems);
  EXPECT_TRUE(Has(Utf8(MigrationState.notedItems), "access-control lists")) << "what FAT keeps none of, once";
  EXPECT_TRUE(Has(failures, "huge.bin")) << failures;
  EXPECT_TRUE(Has(failures, "missing.txt")) << failures;
  EXPECT_GT(DiskContext.ioErrorCount, 0);
  const CopiedVolume fat(w->Volume(2, "fat.img"), CopiedVolume::Kind::Fat);
  const std::string listing = fat.List("/");
  EXPECT_FALSE(Has(listing, "huge")) << "the partial copy is removed\n" << listing;
  EXPECT_TRUE(Has(listing, "SHORT.TXT")) << "the next item is copied\n" << listing;
  std::string out;
  EXPECT_TRUE(fat.Consistent(&out)) << out;

  // A destination inside a folder item is refused for that item; the
  // other items are copied.
  ResetRun();
  MigrationState.destination = u"C:\\Tree\\Target\\Out";
  AddItem(1, u"C:\\Tree");
  AddItem(0, u"C:\\Tree\\SHORT.TXT");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Tree\\Target\\Out", nullptr));
  EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::CompletedWithErrors);
  EXPECT_EQ(MigrationState.failedCount, 1);
  EXPECT_TRUE(Has(Utf8(MigrationState.failedItems), "C:\\Tree: ")) << Utf8(MigrationState.failedItems);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Tree\\Target\\Out\\Tree"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u"C:\\Tree\\Target\\Out\\SHORT.TXT"), INVALID_FILE_ATTRIBUTES);
}

// A source folder filled by ntfs-3g's own driver (FUSE), migrated onto NTFS
// and FAT32; the copies read with ntfs-3g's tools and mtools.
class CopyRunOfNtfsSource : public ::testing::Test {
 protected:
  // False (the test skips) where FUSE cannot mount.
  bool FillSource(const std::function<void(test_support::NtfsFuseVolume&)>& fill) {
    w = std::make_unique<MigratePc>();
    const std::string image = w->Volume(0, "source.img");
    {
      test_support::NtfsFuseVolume fuse(image);
      if (!fuse.mounted()) return false;
      fill(fuse);
      EXPECT_TRUE(fuse.Unmount());
    }
    w->PutVolume(0, image);
    return true;
  }
  // Migrates C:\Tree into D:\Copy and E:\Copy.
  void MigrateToBoth(MigrationOutcome onNtfs, MigrationOutcome onFat) {
    for (const char16_t* destination : {u"D:\\Copy", u"E:\\Copy"}) {
      ResetRun();
      ASSERT_TRUE(CreateDirectoryW(destination, nullptr));
      MigrationState.destination = destination;
      AddItem(1, u"C:\\Tree");
      EXPECT_EQ(RunMigrationCopy(), destination[0] == u'D' ? onNtfs : onFat) << Utf8(MigrationState.failedItems);
      failures[destination[0] == u'D' ? 0 : 1] = Utf8(MigrationState.failedItems);
      notes[destination[0] == u'D' ? 0 : 1] = Utf8(MigrationState.notedItems);
    }
  }
  std::unique_ptr<MigratePc> w;
  std::string failures[2];  // NTFS, FAT32
  std::string notes[2];
};

TEST_F(CopyRunOfNtfsSource, HardLinksStayLinksOnNtfsAndAreListedOnFat) {
  if (!FillSource([](test_support::NtfsFuseVolume& v) {
        ASSERT_EQ(v.Run("mkdir -p Tree/Other"), 0);
        ASSERT_TRUE(v.Put("/Tree/a.txt", "linked bytes"));
        ASSERT_EQ(v.Run("ln Tree/a.txt Tree/b.txt && ln Tree/a.txt Tree/Other/c.txt"), 0);
      }))
    GTEST_SKIP() << "no FUSE mount of ntfs-3g here";
  MigrateToBoth(MigrationOutcome::Completed, MigrationOutcome::Completed);
  EXPECT_TRUE(failures[0].empty()) << failures[0];
  EXPECT_TRUE(failures[1].empty()) << "every name arrived, as a file of its own\n" << failures[1];
  EXPECT_TRUE(Has(notes[1], "b.txt") && Has(notes[1], "c.txt") && Has(notes[1], "hard link")) << notes[1];

  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  const CopiedVolume fat(w->Volume(2, "fat.img"), CopiedVolume::Kind::Fat);
  for (const char* name : {"/Copy/Tree/a.txt", "/Copy/Tree/b.txt", "/Copy/Tree/Other/c.txt"}) {
    EXPECT_EQ(ntfs.Cat(name), "linked bytes") << name << "\n" << ntfs.List("/Copy/Tree");
    EXPECT_EQ(fat.Cat(name), "linked bytes") << name << "\n" << fat.List("/Copy/Tree");
  }
  const std::string info = ntfs.NtfsInfo("/Copy/Tree/b.txt");
  EXPECT_TRUE(Has(info, "Number of Hard Links:\t 3")) << info;
}

TEST_F(CopyRunOfNtfsSource, StreamsSecurityShortNamesAndCompressionAreKeptOnNtfsAndListedOnFat) {
  if (!FillSource([](test_support::NtfsFuseVolume& v) {
        ASSERT_EQ(v.Run("mkdir Tree"), 0);
        clone_fixture::FillKeptItems(v);
        ASSERT_EQ(v.Run("mv Doc.txt Folder 'Long file name.txt' Packed Packed.txt Tree/"), 0);
        // ntfs-3g's rename gives the moved file a new name without its DOS alias.
        ASSERT_TRUE(v.SetAttribute("/Tree/Long file name.txt", "system.ntfs_dos_name", "LONGFI~9.TXT"));
      }))
    GTEST_SKIP() << "no FUSE mount of ntfs-3g here";
  MigrateToBoth(MigrationOutcome::Completed, MigrationOutcome::Completed);
  EXPECT_TRUE(failures[0].empty() && failures[1].empty()) << failures[0] << failures[1];
  // FAT: the two items' streams, and once what FAT keeps none of.
  EXPECT_TRUE(Has(notes[1], "C:\\Tree\\Doc.txt: ") && Has(notes[1], "C:\\Tree\\Folder: ") &&
              Has(notes[1], "alternate data streams") && Has(notes[1], "access-control lists"))
      << notes[1];

  const CopiedVolume fat(w->Volume(2, "fat.img"), CopiedVolume::Kind::Fat);
  EXPECT_EQ(fat.Cat("/Copy/Tree/Doc.txt"), "main data");
  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/Doc.txt"), "main data");
  clone_fixture::ExpectCompressionAndShortNameKept(ntfs, "/Copy/Tree");
  test_support::NtfsFuseVolume copy(ntfs.image(), true);
  ASSERT_TRUE(copy.mounted());
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n", note = "a folder's own stream";
  EXPECT_EQ(copy.Attribute("/Copy/Tree/Doc.txt", "user.Zone.Identifier"), std::vector<uint8_t>(zone.begin(), zone.end()));
  EXPECT_EQ(copy.Attribute("/Copy/Tree/Folder", "user.note"), std::vector<uint8_t>(note.begin(), note.end()));
  EXPECT_EQ(clone_fixture::DescriptorParts(copy.Attribute("/Copy/Tree/Doc.txt", "system.ntfs_acl")),
            clone_fixture::DescriptorParts(clone_fixture::OwnDescriptor()));
  EXPECT_TRUE(copy.Unmount());
}

// Short names chosen on the source (not the ones a driver would make) at
// every place the run meets them: a ticked folder and a ticked file (looked
// up on the live volume), and a folder and files inside a ticked folder
// (listed in the shadow copy), one of them read-only. Read back on the NTFS
// copy with ntfs-3g's own driver (getfattr of system.ntfs_dos_name).
TEST_F(CopyRunOfNtfsSource, ChosenShortNamesOfItemsAndTheirContentsAreKeptOnNtfs) {
  struct Named {
    const char* source;  // made on the source, below its root
    const char* copy;    // where the run puts it, below D:\Copy
    const char* shortName;
    bool folder;
  } const named[] = {
      {"/Ticked long folder", "/Ticked long folder", "TICKED~7", true},
      {"/Ticked long folder/Inner long name.txt", "/Ticked long folder/Inner long name.txt", "INNERL~5.TXT", false},
      {"/Ticked long folder/Nested long folder", "/Ticked long folder/Nested long folder", "NESTED~3", true},
      {"/Ticked long folder/Nested long folder/Read only long.txt",
       "/Ticked long folder/Nested long folder/Read only long.txt", "READON~4.TXT", false},
      {"/Ticked long file.txt", "/Ticked long file.txt", "TICKED~2.TXT", false},
  };
  if (!FillSource([&](test_support::NtfsFuseVolume& v) {
        for (const Named& n : named) {
          if (n.folder)
            ASSERT_EQ(v.Run("mkdir '." + std::string(n.source) + "'"), 0) << n.source;
          else
            ASSERT_TRUE(v.Put(n.source, n.shortName));
          ASSERT_TRUE(v.SetAttribute(n.source, "system.ntfs_dos_name", n.shortName)) << n.source;
          EXPECT_EQ(v.Attribute(n.source, "system.ntfs_dos_name"),
                    std::vector<uint8_t>(n.shortName, n.shortName + std::strlen(n.shortName)))
              << "the oracle reads the source's name " << n.source;
        }
        // Read-only: the name is set before the attributes.
        ASSERT_TRUE(v.SetAttribute("/Ticked long folder/Nested long folder/Read only long.txt", "system.ntfs_attrib",
                                   std::vector<uint8_t>{0x01, 0, 0, 0}));
      }))
    GTEST_SKIP() << "no FUSE mount of ntfs-3g here";
  ResetRun();
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Copy", nullptr));
  MigrationState.destination = u"D:\\Copy";
  AddItem(1, u"C:\\Ticked long folder");
  AddItem(0, u"C:\\Ticked long file.txt");
  EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::Completed) << Utf8(MigrationState.failedItems);

  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  std::string report;
  EXPECT_TRUE(ntfs.Consistent(&report)) << report;
  test_support::NtfsFuseVolume copy(ntfs.image(), true);
  ASSERT_TRUE(copy.mounted());
  for (const Named& n : named) {
    const std::string path = std::string("/Copy") + n.copy;
    EXPECT_EQ(copy.Attribute(path, "system.ntfs_dos_name"),
              std::vector<uint8_t>(n.shortName, n.shortName + std::strlen(n.shortName)))
        << path << "\n" << ntfs.List("/Copy", "-x");
  }
  EXPECT_TRUE(copy.Unmount());
}

// Names that differ only in case (files and folders), and a name that
// differs from another only in a trailing dot, as ntfs-3g and Linux write
// them: inside a ticked folder and as ticked items themselves. NTFS keeps
// every one, each with its own bytes and files; FAT keeps the first of each
// pair, whole and its own, and the end message names every item not copied.
TEST_F(CopyRunOfNtfsSource, NamesThatDifferOnlyInCaseAreEachCopiedOnNtfsAndOneIsListedOnFat) {
  const std::vector<clone_fixture::FuseItem> items = {
      {"/Tree", nullptr},          {"/Tree/Twin.txt", "lower twin"}, {"/Tree/TWIN.TXT", "UPPER TWIN"},
      {"/Tree/Docs", nullptr},     {"/Tree/Docs/a.txt", "in Docs"},  {"/Tree/DOCS", nullptr},
      {"/Tree/DOCS/b.txt", "in DOCS"}, {"/Tree/notes", "plain notes"}, {"/Tree/notes.", "dotted notes"},
  };
  if (!FillSource([&](test_support::NtfsFuseVolume& v) { clone_fixture::PutItems(v, items); }))
    GTEST_SKIP() << "no FUSE mount of ntfs-3g here";
  MigrateToBoth(MigrationOutcome::Completed, MigrationOutcome::CompletedWithErrors);
  EXPECT_TRUE(failures[0].empty()) << failures[0];
  // The ticked twins themselves, into another folder of each.
  std::string itemFailures[2];
  for (const char16_t* destination : {u"D:\\Items", u"E:\\Items"}) {
    ResetRun();
    ASSERT_TRUE(CreateDirectoryW(destination, nullptr));
    MigrationState.destination = destination;
    for (const char16_t* path : {u"C:\\Tree\\TWIN.TXT", u"C:\\Tree\\Twin.txt"}) AddItem(0, path);
    for (const char16_t* path : {u"C:\\Tree\\DOCS", u"C:\\Tree\\Docs"}) AddItem(1, path);
    const bool ntfs = destination[0] == u'D';
    EXPECT_EQ(RunMigrationCopy(), ntfs ? MigrationOutcome::Completed : MigrationOutcome::CompletedWithErrors)
        << Utf8(MigrationState.failedItems);
    itemFailures[ntfs ? 0 : 1] = Utf8(MigrationState.failedItems);
  }
  EXPECT_TRUE(itemFailures[0].empty()) << itemFailures[0];

  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  std::string report;
  EXPECT_TRUE(ntfs.Consistent(&report)) << report;
  for (const char* folder : {"/Copy/Tree/Docs", "/Items/Docs"})
    EXPECT_FALSE(Has(ntfs.List(folder), "b.txt")) << folder << " holds its own files only";
  {
    test_support::NtfsFuseVolume copy(ntfs.image(), true);
    ASSERT_TRUE(copy.mounted());
    auto read = [&](const std::string& path) {
      std::ifstream in(copy.at(path), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const clone_fixture::FuseItem& item : items) {
      if (item.bytes) {
        EXPECT_EQ(read("/Copy" + std::string(item.path)), item.bytes) << item.path;
      }
    }
    for (const char* name : {"/Twin.txt", "/TWIN.TXT", "/Docs/a.txt", "/DOCS/b.txt"})
      EXPECT_EQ(read("/Items" + std::string(name)), read("/Copy/Tree" + std::string(name))) << name;
    EXPECT_TRUE(copy.Unmount());
  }

  // FAT: one of each pair, with its own bytes and files; the others named.
  const CopiedVolume fat(w->Volume(2, "fat.img"), CopiedVolume::Kind::Fat);
  EXPECT_TRUE(fat.Consistent(&report)) << report;
  const std::string taken = Utf8(LookupString(u"IDS_NotCopiedNameTaken"));
  const std::string notHeld = Utf8(LookupString(u"IDS_NotCopiedNameNotHeld"));
  const std::string inFolder = Utf8(LookupString(u"IDS_NotCopiedInFolder"));
  for (const std::string base : {"/Copy/Tree", "/Items"}) {
    const std::string listing = fat.List(base);
    const bool upperFile = Has(listing, base + "/TWIN.TXT\n");
    EXPECT_NE(upperFile, Has(listing, base + "/Twin.txt\n")) << listing;
    EXPECT_EQ(fat.Cat(base + "/twin.txt"), upperFile ? "UPPER TWIN" : "lower twin") << "the kept twin's own bytes";
    // mdir -b ends a folder's line with a slash.
    const bool upperFolder = Has(listing, base + "/DOCS/\n");
    EXPECT_NE(upperFolder, Has(listing, base + "/Docs/\n")) << listing;
    const std::string inside = fat.List(base + "/docs");
    EXPECT_TRUE(Has(inside, upperFolder ? "/b.txt" : "/a.txt") && !Has(inside, upperFolder ? "/a.txt" : "/b.txt"))
        << "the kept folder's own files, not merged with its twin's\n" << inside;
    const std::string& listed = base == "/Items" ? itemFailures[1] : failures[1];
    const std::string source = "C:\\Tree\\";
    for (const std::string& line : {source + (upperFile ? "Twin.txt" : "TWIN.TXT") + ": " + taken,
                                   source + (upperFolder ? "Docs" : "DOCS") + ": " + taken,
                                   source + (upperFolder ? "Docs\\a.txt" : "DOCS\\b.txt") + ": " + inFolder})
      EXPECT_TRUE(Has(listed, line + "\r\n")) << line << "\n" << listed;
  }
  EXPECT_EQ(fat.Cat("/Copy/Tree/notes"), "plain notes");
  EXPECT_TRUE(Has(failures[1], "C:\\Tree\\notes.: " + notHeld + "\r\n")) << failures[1];
}

// Links as profiles carry them, in a ticked folder and ticked themselves: a
// junction to its own folder (a loop), a relative folder link to the volume's
// root two levels up, a file link, a junction with a long target, a volume
// mount point, and a ticked junction. None is entered: on NTFS each link is
// made again with the source's own link data and nothing below it; a mount
// point, and on FAT every link, is named once with its reason; the files are
// copied once each.
TEST_F(CopyRunOfNtfsSource, LinksAreNeverEnteredAndStayLinksOnNtfsOrAreNamed) {
  using disk_fixture::LinkData;
  std::u16string longTarget = u"C:\\Far";
  for (int level = 0; level < 30; ++level) longTarget += u"\\A folder name of some length";
  struct Link {
    const char* path;
    std::vector<uint8_t> data;
    const char* source;  // as the end message names it
  };
  const std::vector<Link> links = {
      {"/Tree/Loop", LinkData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\C:\\Tree", u"C:\\Tree"), "C:\\Tree\\Loop"},
      {"/Tree/Sub/Up", LinkData(IO_REPARSE_TAG_SYMLINK, u"..\\..", u"..\\..", 1), "C:\\Tree\\Sub\\Up"},
      {"/Tree/a link.txt", LinkData(IO_REPARSE_TAG_SYMLINK, u"\\??\\C:\\Tree\\a.txt", u"C:\\Tree\\a.txt"),
       "C:\\Tree\\a link.txt"},
      {"/Tree/Far", LinkData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\" + longTarget, longTarget), "C:\\Tree\\Far"},
      {"/Ticked", LinkData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\C:\\Tree\\Sub", u"C:\\Tree\\Sub"), "C:\\Ticked"},
  };
  const auto mount =
      LinkData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\\", u"");
  if (!FillSource([&](test_support::NtfsFuseVolume& v) {
        ASSERT_EQ(v.Run("mkdir -p Tree/Sub Tree/Loop Tree/Sub/Up Tree/Far Tree/Mnt Ticked && touch 'Tree/a link.txt'"),
                  0);
        ASSERT_TRUE(v.Put("/Tree/a.txt", "a bytes"));
        ASSERT_TRUE(v.Put("/Tree/Sub/b.txt", "b bytes"));
        for (const Link& link : links)
          ASSERT_TRUE(v.SetAttribute(link.path, "system.ntfs_reparse_data", link.data)) << link.path;
        ASSERT_TRUE(v.SetAttribute("/Tree/Mnt", "system.ntfs_reparse_data", mount));
      }))
    GTEST_SKIP() << "no FUSE mount of ntfs-3g here";
  // The copy page's size of the ticked folder counts its own files once.
  FolderDepth = 0;
  EXPECT_EQ(GetFolderUsedBytes(CString(u"C:\\Tree")), 14u) << "a bytes, b bytes; no link followed";
  const std::string mountLine = "C:\\Tree\\Mnt: " + Utf8(LookupString(u"IDS_NotCopiedMountPoint")) + "\r\n";
  for (const char16_t* destination : {u"D:\\Copy", u"E:\\Copy"}) {
    const bool ntfs = destination[0] == u'D';
    SCOPED_TRACE(ntfs ? "NTFS" : "FAT32");
    ResetRun();
    ASSERT_TRUE(CreateDirectoryW(destination, nullptr));
    MigrationState.destination = destination;
    AddItem(1, u"C:\\Tree");
    AddItem(1, u"C:\\Ticked");
    EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::CompletedWithErrors);
    const std::string failed = Utf8(MigrationState.failedItems);
    // The mount point once; on FAT each link once more.
    EXPECT_EQ(MigrationState.failedCount, ntfs ? 1 : 1 + static_cast<int>(links.size())) << failed;
    EXPECT_TRUE(Has(failed, mountLine)) << failed;
    for (const Link& link : links) {
      const std::string line = std::string(link.source) + ": " + Utf8(LookupString(u"IDS_NotCopiedLink")) + "\r\n";
      EXPECT_EQ(Has(failed, line), !ntfs) << link.source << "\n" << failed;
    }
    EXPECT_EQ(MigrationProgress.filesCopied, ntfs ? 2 + static_cast<int>(links.size()) : 2);
    EXPECT_EQ(FolderDepth, 0);
  }

  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  std::string report;
  EXPECT_TRUE(ntfs.Consistent(&report)) << report;
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/a.txt"), "a bytes");
  EXPECT_EQ(ntfs.Cat("/Copy/Tree/Sub/b.txt"), "b bytes");
  // ntfsls lists a folder's own entries "." and ".." too.
  for (const char* folder : {"/Copy/Tree/Loop", "/Copy/Tree/Sub/Up", "/Copy/Tree/Far", "/Copy/Ticked"})
    EXPECT_EQ(ntfs.List(folder), ".\n..\n") << folder << " holds nothing of its own";
  EXPECT_FALSE(Has(ntfs.List("/Copy/Tree"), "Mnt")) << ntfs.List("/Copy/Tree");
  {
    test_support::NtfsFuseVolume copy(ntfs.image(), true);
    ASSERT_TRUE(copy.mounted());
    for (const Link& link : links) {
      const std::string path = std::string("/Copy") + link.path;
      EXPECT_EQ(copy.Attribute(path, "system.ntfs_reparse_data"), link.data) << path;
    }
    EXPECT_TRUE(copy.Unmount());
  }
  const CopiedVolume fat(w->Volume(2, "fat.img"), CopiedVolume::Kind::Fat);
  EXPECT_TRUE(fat.Consistent(&report)) << report;
  EXPECT_EQ(fat.List("/Copy"), "::/Copy/Tree/\n") << "nothing of the ticked link";
  EXPECT_EQ(fat.List("/Copy/Tree"), "::/Copy/Tree/a.txt\n::/Copy/Tree/Sub/\n");
  EXPECT_EQ(fat.List("/Copy/Tree/Sub"), "::/Copy/Tree/Sub/b.txt\n");
}

// A file whose first read fails and whose next read succeeds (the disk's
// sectors under its data fail the first read that touches them) is copied
// whole, as the scan reads such a sector on a retry.
TEST_F(CopyRunTest, AReadThatFailsOnceIsTriedAgain) {
  Boot(96 * kMiB);
  const std::string bytes = disk_fixture::Pattern(3 * kMiB + 777, 57);
  PutFile(u"C:\\flaky.bin", bytes);
  // Where the file's data lies on disk 0, found by its first bytes.
  platform::fs::ReleaseAllDrivers();
  std::string found;
  const std::string probe = w->pc.folder() + "/probe.bin";
  {
    std::ofstream out(probe, std::ios::binary);
    out.write(bytes.data(), 64);
  }
  ASSERT_EQ(Shell("python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); print(d.find(open(sys.argv[2],'rb').read()))\" '" +
                      w->pc.Image(0) + "' '" + probe + "'",
                  &found),
            0);
  const long long offset = std::stoll(found);
  ASSERT_GT(offset, 0) << "the file's data is on the disk";
  const uint64_t sector = static_cast<uint64_t>(offset) / 512;
  w->pc.SetIni("disk 0", "flaky_reads", std::to_string(sector + 8) + "-" + std::to_string(sector + 15));
  w->pc.Boot();
  platform::fs::ReleaseAllDrivers();
  ResetRun();
  MigrationState.destination = u"D:";
  AddItem(0, u"C:\\flaky.bin");
  EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::Completed) << Utf8(MigrationState.failedItems);
  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  EXPECT_TRUE(ntfs.Cat("/flaky.bin") == bytes) << "the copy is whole";
}

// Audit lists (SACLs) of a folder and a file in a ticked folder: kept on
// NTFS with the owner and the access-control list; onto FAT the one note of
// what FAT keeps none of names them.
TEST_F(CopyRunOfNtfsSource, AuditListsAreKeptOnNtfsAndNamedOnFat) {
  const std::vector<uint8_t> audited = clone_fixture::AuditedDescriptor();
  if (!FillSource([&](test_support::NtfsFuseVolume& v) {
        ASSERT_EQ(v.Run("mkdir -p Tree/Audited"), 0);
        ASSERT_TRUE(v.Put("/Tree/Audited/audited.txt", "audited bytes"));
        for (const char* path : {"/Tree/Audited", "/Tree/Audited/audited.txt"})
          ASSERT_TRUE(v.SetAttribute(path, "system.ntfs_acl", audited)) << path;
      }))
    GTEST_SKIP() << "no FUSE mount of ntfs-3g here";
  MigrateToBoth(MigrationOutcome::Completed, MigrationOutcome::Completed);
  EXPECT_TRUE(failures[0].empty() && failures[1].empty()) << failures[0] << failures[1];
  EXPECT_TRUE(notes[0].empty()) << notes[0];
  EXPECT_TRUE(Has(notes[1], Utf8(LookupString(u"IDS_LeftOutSecurity"))) && Has(notes[1], "audit lists")) << notes[1];
  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  test_support::NtfsFuseVolume copy(ntfs.image(), true);
  ASSERT_TRUE(copy.mounted());
  for (const char* path : {"/Copy/Tree/Audited", "/Copy/Tree/Audited/audited.txt"}) {
    const std::vector<uint8_t> kept = copy.Attribute(path, "system.ntfs_acl");
    EXPECT_EQ(clone_fixture::SaclOf(kept), clone_fixture::SaclOf(audited)) << path;
    EXPECT_EQ(clone_fixture::DescriptorParts(kept), clone_fixture::DescriptorParts(audited)) << path;
  }
  EXPECT_TRUE(copy.Unmount());
}

// A run whose destination takes no write: a write-protected drive (a
// read-only host folder) and a FAT volume whose every write fails. Nothing
// is called copied or complete: the end message says that nothing was,
// under an error icon, names the destination's paths with single
// separators, and for the write-protected one says so once and stops.
TEST_F(CopyRunTest, OntoADestinationThatTakesNoWriteNothingIsCalledCopied) {
  w = std::make_unique<MigratePc>(migrate_fixture::MigratePcOptions{
      .machineIni = "[mount readonly]\npath = R:\nhost = readonly-host\nread_only = yes\ndrive_type = fixed\n",
      .iniValues = {{"disk 2", "failing_writes", "0-999999"}}});
  ASSERT_EQ(Shell("mkdir -p '" + w->pc.folder() + "/readonly-host/Old'"), 0);
  MakeTree(false);
  struct Case {
    const char16_t* destination;
    const char* listed;  // a line the end message holds
    int failed;          // lines listed
  } const cases[] = {
      {u"R:\\", "R:\\: ", 1},
      {u"E:\\", "E:\\Tree\\SHORT.TXT: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.destination));
    ResetRun();
    MigrationState.destination = c.destination;
    AddItem(1, u"C:\\Tree");
    AddItem(0, u"C:\\Tree\\ro.txt");
    EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::NothingCopied);
    EXPECT_EQ(MigrationProgress.filesCopied, 0);
    if (c.failed) {
      EXPECT_EQ(MigrationState.failedCount, c.failed) << "said once, and the run stopped";
    }
    const std::string message = Utf8(MigrationEndMessage());
    EXPECT_EQ(message.rfind(Utf8(LookupString(u"IDS_Nothing_Copied_File")), 0), 0u) << message;
    EXPECT_FALSE(Has(message, Utf8(LookupString(u"IDS_Completed_Error_File")))) << message;
    EXPECT_TRUE(Has(message, c.listed)) << message;
    EXPECT_FALSE(Has(message, "\\\\")) << "one separator between names\n" << message;
    EXPECT_EQ(MigrationEndIcon(), static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(FolderDepth, 0);
    EXPECT_TRUE(ShadowDevicePath.IsEmpty()) << "the shadow copy was released";
  }
  std::string listing;
  ASSERT_EQ(Shell("ls -A '" + w->pc.folder() + "/readonly-host'", &listing), 0);
  EXPECT_EQ(listing, "Old\n") << "nothing was written into the write-protected folder";
}

// What the run tells its watcher, read by a recording report without a
// page: each file as the item, a dot more in the status for each, the bar
// (512-byte units), the percent and the bytes copied rising to the whole,
// the times and the destination's free space, and the messages served.
class RecordingReport : public JobReport {
 public:
  void ShowStatus(const CString& text) override { statuses.push_back(Utf8(text)); }
  void ShowItem(const CString& text) override { items.push_back(Utf8(text)); }
  void SetProgressPos(int32_t position) override { positions.push_back(position); }
  void ShowPercent(int32_t percent) override { percents.push_back(percent); }
  void ShowCopiedBytes(uint64_t bytes) override { copied.push_back(bytes); }
  void ShowElapsed(int64_t seconds) override { elapsed.push_back(seconds); }
  void ShowRemaining(int64_t seconds) override { remaining.push_back(seconds); }
  void ShowFree(uint64_t units) override { free.push_back(units); }
  void Serve() override { ++served; }
  void Repaint(JobRepaint how) override { repaintedNow += how == JobRepaint::Now; }

  std::vector<std::string> statuses, items;
  std::vector<int32_t> positions, percents;
  std::vector<uint64_t> copied, free;
  std::vector<int64_t> elapsed, remaining;
  int served = 0, repaintedNow = 0;
};

template <typename T>
bool Rising(const std::vector<T>& values) {
  return std::is_sorted(values.begin(), values.end());
}

TEST_F(CopyRunTest, ReportsEachFileTheBarPercentBytesAndTimesWithoutAPage) {
  Boot(96 * kMiB);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Rep", nullptr));
  const std::string big = disk_fixture::Pattern(5 * kMiB + 333, 11);
  PutFile(u"C:\\Rep\\one.txt", "the first file");
  PutFile(u"C:\\Rep\\two.bin", big);
  PutFile(u"C:\\Rep\\three.txt", std::string(1000, 'x'));
  ResetRun();
  MigrationState.destination = u"D:";
  AddItem(1, u"C:\\Rep");
  const uint64_t total = 14 + big.size() + 1000;
  MigrationState.totalBytes = total;
  RecordingReport report;
  MigrationProgress.report = &report;
  EXPECT_EQ(RunMigrationCopy(), MigrationOutcome::Completed) << Utf8(MigrationState.failedItems);
  MigrationProgress.report = nullptr;

  std::vector<std::string> items = report.items;
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"C:\\Rep\\one.txt", "C:\\Rep\\three.txt", "C:\\Rep\\two.bin"}));
  EXPECT_EQ(report.statuses, (std::vector<std::string>{".", "..", "..."}));
  EXPECT_EQ(report.repaintedNow, 4) << "after each file's status and at the end";
  EXPECT_GE(report.served, 3);
  ASSERT_FALSE(report.positions.empty());
  EXPECT_TRUE(Rising(report.positions));
  EXPECT_EQ(report.positions.back(), static_cast<int32_t>(total / 512));
  ASSERT_FALSE(report.copied.empty());
  EXPECT_TRUE(Rising(report.copied));
  EXPECT_EQ(report.copied.back(), total);
  ASSERT_FALSE(report.percents.empty());
  EXPECT_TRUE(Rising(report.percents));
  EXPECT_EQ(report.percents.back(), 100);
  // The times when the second changed: from the run's start on, each shown
  // once, nothing negative left; the destination's free space, some of
  // the disk.
  ASSERT_FALSE(report.elapsed.empty());
  EXPECT_TRUE(std::adjacent_find(report.elapsed.begin(), report.elapsed.end(), std::greater_equal<int64_t>()) ==
              report.elapsed.end());
  for (int64_t seconds : report.elapsed) EXPECT_TRUE(seconds >= 0 && seconds < 600) << seconds;
  ASSERT_EQ(report.remaining.size(), report.elapsed.size());
  for (int64_t seconds : report.remaining) EXPECT_GE(seconds, 0);
  ASSERT_EQ(report.free.size(), report.elapsed.size());
  EXPECT_GT(report.free.back(), 0u);
  EXPECT_LT(report.free.back(), 96 * kMiB / 512);
  const CopiedVolume ntfs(w->Volume(1, "ntfs.img"), CopiedVolume::Kind::Ntfs);
  EXPECT_TRUE(ntfs.Cat("/Rep/two.bin") == big) << "the copy is whole";
}

TEST(CopyRunHelpers, ByteCountsPercentagesRootsAndContainment) {
  struct Text {
    int64_t bytes;
    const char* text;
  } texts[] = {{1023, "1023 Byte"},  {-1, "-1 Byte"},       {1536, "2 KB"},        {1048576, "1 MB"},
               {1572864, "1.50 MB"}, {1073741824, "1 GB"}, {1610612736, "1.50 GB"}, {1099511627776, "1 TB"}};
  for (const Text& t : texts) EXPECT_EQ(Utf8(FormatByteCount(t.bytes)), t.text) << t.bytes;
  // The percentage never divides by zero, also for totals under 100 bytes.
  EXPECT_EQ(CopyPercent(50, 99), 50);
  EXPECT_EQ(CopyPercent(5 << 20, 40), 100);
  EXPECT_EQ(CopyPercent(0, 0), 100);
  EXPECT_EQ(CopyPercent(1, 1000), 0);
  EXPECT_EQ(Utf8(PathRoot(u"C:\\Data\\x")), "C:\\");
  EXPECT_EQ(Utf8(PathRoot(u"\\\\server\\share\\docs\\a.txt")), "\\\\server\\share\\");
  EXPECT_EQ(Utf8(PathRoot(u"\\\\server")), "\\\\server\\");
  EXPECT_TRUE(IsSameOrInside(u"C:\\Data\\Backup", u"C:\\Data"));
  EXPECT_TRUE(IsSameOrInside(u"c:\\data", u"C:\\Data\\"));
  EXPECT_TRUE(IsSameOrInside(u"C:\\Backup", u"C:\\"));
  EXPECT_FALSE(IsSameOrInside(u"C:\\Data2", u"C:\\Data"));
  EXPECT_FALSE(IsSameOrInside(u"D:\\Data", u"C:\\Data"));
}

}  // namespace
