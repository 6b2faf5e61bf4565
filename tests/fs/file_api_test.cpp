// The file API on an NTFS volume of a simulated disk, checked with ntfs-3g's tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "fs/volume_fixture.h"
#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/fs/extended_attributes.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_set.h"
#include "platform/machine/machine.h"
#include "platform/storage/device.h"

using fstest::PartitionSpec;
using fstest::ReadText;
using fstest::SimulatedDisk;
using fstest::WriteText;

namespace {

// Drives the Windows file calls against NTFS volumes on a simulated disk, then often extracts a
// partition image and checks it with ntfs-3g's ntfscat, ntfsls, ntfsinfo and ntfsfix -n. Most
// cases use the FileApi fixture, which mounts two kPart-sized (48 MiB) NTFS partitions as C: and
// D:, and the shared Open and Find helpers. Cases that reach below the file layer read or write
// partition bytes through disk.device(). Some announce that raw access through NotifyRawAccess,
// and one republishes the mounted volumes with a bumped generation. DeviceHandles registers a
// machine disk through the storage layer's disk lookup so that a \\.\C: volume handle can be
// opened and locked.
constexpr uint64_t kPart = 48ull << 20;
// Every sharing right at once, the default for Open, so that opens in cases not about sharing are
// not refused by another handle's sharing mode.
constexpr DWORD kAllShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Thin CreateFileW wrapper with no security attributes or template. The flags argument carries
// both FILE_FLAG_* and FILE_ATTRIBUTE_* bits, since CreateFileW takes them in one parameter.
HANDLE Open(const std::u16string& name, DWORD access, DWORD disposition, DWORD share = kAllShare, DWORD flags = 0) {
  return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Collects every name a pattern enumerates, in the order the volume returns them. A failed
// FindFirstFileW yields an empty list without checking why, so cases that care about that error
// call FindFirstFileW directly. Once a match exists, the loop must end on ERROR_NO_MORE_FILES,
// which catches an enumeration stopping on some other failure.
std::vector<std::u16string> Find(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);
  return names;
}

class FileApi : public ::testing::Test {
 protected:
  FileApi() : disk({{u'C', kPart, "NTFS", "System"}, {u'D', kPart, "NTFS", "Data"}}) {
    SetCurrentDirectoryW(u"C:\\");
  }
  SimulatedDisk disk;
};

// Each row opens one name with one disposition and access. It then checks whether a handle came
// back, the last error, and, where a file should be read back, its text. The replacing
// CREATE_ALWAYS case follows the table.
TEST_F(FileApi, DispositionsAsATable) {
  ASSERT_TRUE(WriteText(u"C:\\exists.txt", "old contents"));
  // Disposition 9 lies outside CREATE_NEW through TRUNCATE_EXISTING, and Q: is no mounted drive;
  // both rows expect a refusal with the listed error rather than some default behaviour.
  struct Case {
    const char16_t* name;
    DWORD disposition;
    DWORD access;
    bool opens;
    DWORD error;  // GetLastError afterwards
    // nullptr where nothing is read back afterwards, as in the rows where the name is missing or
    // the open is refused.
    const char* contents_after;
  } cases[] = {
      {u"C:\\exists.txt", CREATE_NEW, GENERIC_WRITE, false, ERROR_FILE_EXISTS, "old contents"},
      {u"C:\\exists.txt", OPEN_EXISTING, GENERIC_READ, true, ERROR_SUCCESS, "old contents"},
      {u"C:\\exists.txt", OPEN_ALWAYS, GENERIC_READ, true, ERROR_ALREADY_EXISTS, "old contents"},
      {u"C:\\exists.txt", TRUNCATE_EXISTING, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "old contents"},
      {u"C:\\exists.txt", TRUNCATE_EXISTING, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {u"C:\\missing.txt", OPEN_EXISTING, GENERIC_READ, false, ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\missing.txt", TRUNCATE_EXISTING, GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\nodir\\x.txt", CREATE_ALWAYS, GENERIC_WRITE, false, ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:\\made-new.txt", CREATE_NEW, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {u"C:\\made-always.txt", OPEN_ALWAYS, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {u"C:\\bad-disposition.txt", 9, GENERIC_WRITE, false, ERROR_INVALID_PARAMETER, nullptr},
      {u"Q:\\no-such-drive.txt", CREATE_ALWAYS, GENERIC_WRITE, false, ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (auto& c : cases) {
    // exists.txt is rewritten before every row naming it, because the TRUNCATE_EXISTING row with
    // write access empties it and each following row must start from "old contents" again.
    if (std::u16string(c.name) == u"C:\\exists.txt") {
      ASSERT_TRUE(WriteText(c.name, "old contents"));
    }
    // A sentinel last error, so a row expecting ERROR_SUCCESS passes only if the open itself set
    // the error, not because a value left by an earlier step happens to match.
    SetLastError(12345);
    HANDLE h = Open(c.name, c.access, c.disposition);
    std::string label = platform::to_utf8(c.name) + " disposition " + std::to_string(c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << label;
    EXPECT_EQ(GetLastError(), c.error) << label;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.contents_after) {
      EXPECT_EQ(ReadText(c.name), c.contents_after) << label;
    }
  }
  // CREATE_ALWAYS on an existing file replaces it and says so.
  HANDLE h = Open(u"C:\\exists.txt", GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Even on success, CREATE_ALWAYS on an existing name reports ERROR_ALREADY_EXISTS, the same as
  // the OPEN_ALWAYS row in the table.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadText(u"C:\\exists.txt"), "");
}

TEST_F(FileApi, ReadWriteSeekAndSizeThroughHandles) {
  // 300000 bytes are written in one call, so each later position check can be traced against this
  // one buffer.
  auto bytes = fstest::Pattern(300000, 9);
  HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  EXPECT_EQ(GetFileSize(h, nullptr), bytes.size());
  // SetFilePointer returns the new low 32 bits of the position, 1000 here, and the next ReadFile
  // starts there, so buf must equal bytes 1000..1009.
  EXPECT_EQ(SetFilePointer(h, 1000, nullptr, FILE_BEGIN), 1000u);
  char buf[10];
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(0, std::memcmp(buf, bytes.data() + 1000, 10));
  LARGE_INTEGER pos{}, dist{};
  dist.QuadPart = -100;
  // -100 from FILE_END on a 300000-byte file lands at 299900, which is what pos must report.
  ASSERT_TRUE(SetFilePointerEx(h, dist, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, static_cast<LONGLONG>(bytes.size() - 100));
  dist.QuadPart = -1;
  // A target before offset 0 is refused rather than clamped, with ERROR_NEGATIVE_SEEK as the
  // error.
  EXPECT_FALSE(SetFilePointerEx(h, dist, &pos, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Reading at the end gives zero bytes and success.
  SetFilePointer(h, 0, nullptr, FILE_END);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(done, 0u);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  DWORD serial = 0;
  // The handle's volume serial must equal the serial reported for C:\, and the file index must be
  // nonzero. nFileSizeLow alone is enough because 300000 fits in 32 bits.
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(info.dwVolumeSerialNumber, serial);
  EXPECT_EQ(info.nFileSizeLow, bytes.size());
  EXPECT_NE(info.nFileIndexLow | info.nFileIndexHigh, 0u);
  // Cut the file at 5000 bytes.
  SetFilePointer(h, 5000, nullptr, FILE_BEGIN);
  // SetEndOfFile cuts at the current pointer, so the seek to 5000 must come first. The flush
  // follows so the data is written out before the image is extracted.
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  // A read-only handle refuses writes.
  h = Open(u"C:\\data.bin", GENERIC_READ, OPEN_EXISTING);
  // The handle has only GENERIC_READ, so a one-byte write must fail with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(WriteFile(h, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  // Partition 0 is extracted to a host image. ntfscat copies /data.bin out, and it must equal the
  // first 5000 pattern bytes. ntfsfix -n only inspects the image, and status 0 means it found it
  // consistent.
  std::string image = disk.extract(0, "c.img");
  auto cat = fstest::Run("ntfscat " + fstest::Quote(image) + " /data.bin > " + fstest::Quote(disk.dir.file("o")));
  ASSERT_EQ(cat.status, 0) << cat.output;
  EXPECT_EQ(fstest::ReadHostFile(disk.dir.file("o")), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5000));
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(image)).status, 0);
}

TEST_F(FileApi, OpenFlagsDeleteOnCloseAppendAndHidden) {
  DWORD done = 0;
  HANDLE h;
  // Delete-on-close.
  h = Open(u"C:\\scratch.tmp", GENERIC_WRITE, CREATE_NEW, kAllShare, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetFileAttributesW(u"C:\\scratch.tmp"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\scratch.tmp"), INVALID_FILE_ATTRIBUTES);
  // Append-only access writes at the end wherever the pointer is.
  ASSERT_TRUE(WriteText(u"C:\\log.txt", "one;"));
  // The handle has only FILE_APPEND_DATA, so the seek back to 0 does not affect where data goes.
  // "two;" still lands after "one;".
  h = Open(u"C:\\log.txt", FILE_APPEND_DATA, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(WriteFile(h, "two;", 4, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadText(u"C:\\log.txt"), "one;two;");
  // Replacing a hidden file needs the caller to ask for hidden.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\log.txt", FILE_ATTRIBUTE_HIDDEN));
  // Replacing a hidden file with CREATE_ALWAYS fails with ERROR_ACCESS_DENIED unless the call asks
  // for FILE_ATTRIBUTE_HIDDEN itself, as the next open does through the flags argument.
  EXPECT_EQ(Open(u"C:\\log.txt", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  h = Open(u"C:\\log.txt", GENERIC_WRITE, CREATE_ALWAYS, kAllShare, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The replaced file keeps hidden and also carries the archive bit.
  EXPECT_EQ(GetFileAttributesW(u"C:\\log.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FileApi, SharingModesDecideWhoMayOpen) {
  ASSERT_TRUE(WriteText(u"C:\\shared.txt", "x"));
  struct Case {
    // Access and sharing of the first open, then of the second; second_opens says whether the two
    // must coexist.
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second must share write
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, GENERIC_READ, kAllShare, false},
  };
  for (auto& c : cases) {
    // Each row opens and closes both of its own handles, so no handle from one row affects the
    // sharing check of the next.
    HANDLE a = Open(u"C:\\shared.txt", c.first_access, OPEN_EXISTING, c.first_share);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // The second open spells the name in another case. It must reach the same file through
    // case-insensitive lookup and so be judged against the first handle's sharing.
    HANDLE b = Open(u"c:\\SHARED.TXT", c.second_access, OPEN_EXISTING, c.second_share);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens);
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(b);
    }
    CloseHandle(a);
  }
  HANDLE a = Open(u"C:\\shared.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  // The open handle grants only FILE_SHARE_READ, so deletion is refused with a sharing violation
  // until that handle closes.
  EXPECT_FALSE(DeleteFileW(u"C:\\shared.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(a);
  EXPECT_TRUE(DeleteFileW(u"C:\\shared.txt"));
}

TEST_F(FileApi, FoldersAttributesTimesAndNames) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files", nullptr));
  // Names are compared without regard to case, so the lower-case spelling counts as the existing
  // folder.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\program files", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // No missing parent folders are created: the call fails with ERROR_PATH_NOT_FOUND when C:\a does
  // not exist.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(WriteText(u"C:\\Program Files\\Read Me.txt", "hello"));
  // Trailing dots and blanks are dropped.
  EXPECT_EQ(ReadText(u"C:\\program files. \\read me.txt..."), "hello");
  // A plain folder reports FILE_ATTRIBUTE_DIRECTORY and nothing else.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\nothing"), INVALID_FILE_ATTRIBUTES);
  // The error depends on how far the path gets: FILE_NOT_FOUND when only the last component is
  // missing, PATH_NOT_FOUND when a folder on the way is missing.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\nothing\\deeper"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Program Files\\Read Me.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\Program Files\\Read Me.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // Read-only files refuse writers and deletion.
  EXPECT_EQ(Open(u"C:\\Program Files\\Read Me.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\Program Files\\Read Me.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A folder still holding a file cannot be removed, and RemoveDirectoryW on a file fails with
  // ERROR_DIRECTORY.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Program Files"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Program Files\\Read Me.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // FILE_ATTRIBUTE_NORMAL clears read-only and hidden and reads back alone, so the later write
  // open can succeed.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Program Files\\Read Me.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\Read Me.txt"), FILE_ATTRIBUTE_NORMAL);

  // Times through a handle.
  HANDLE h = Open(u"C:\\Program Files\\Read Me.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME c{0x11112222, 0x01D00000}, w{0x33334444, 0x01D10000};
  // Creation and last-write times are set while last access is left alone through nullptr. Only
  // those two are read back through the handle.
  ASSERT_TRUE(SetFileTime(h, &c, nullptr, &w));
  BY_HANDLE_FILE_INFORMATION times{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &times));
  const FILETIME c2 = times.ftCreationTime, w2 = times.ftLastWriteTime;
  EXPECT_EQ(c2.dwHighDateTime, c.dwHighDateTime);
  EXPECT_EQ(c2.dwLowDateTime, c.dwLowDateTime);
  EXPECT_EQ(w2.dwLowDateTime, w.dwLowDateTime);
  // A folder opens only with backup semantics.
  EXPECT_EQ(Open(u"C:\\Program Files", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE dir = Open(u"C:\\Program Files", GENERIC_READ, OPEN_EXISTING, kAllShare, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(dir, INVALID_HANDLE_VALUE);
  CloseHandle(dir);
  // Short names: set one, then the short path uses it.
  ASSERT_TRUE(SetFileShortNameW(h, u"RDME.TXT") == FALSE);  // needs DELETE access
  CloseHandle(h);
  // 0x00010000 is the DELETE standard access right, which the handle refused above lacked.
  h = Open(u"C:\\Program Files\\Read Me.txt", GENERIC_WRITE | 0x00010000, OPEN_EXISTING);
  ASSERT_TRUE(SetFileShortNameW(h, u"RDME.TXT"));
  // The name has blanks and a four-letter extension, so it is not in 8.3 form and is refused.
  EXPECT_FALSE(SetFileShortNameW(h, u"TOO LONG NAME.TEXT"));
  CloseHandle(h);
  WCHAR buf[MAX_PATH];
  // The input is all lower case. The result uses the alias of each component: PROGRA~1 given to
  // the folder on C:, and RDME.TXT just set on the file.
  DWORD n = GetShortPathNameW(u"c:\\program files\\read me.txt", buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\PROGRA~1\\RDME.TXT");
  // Too small a buffer gives the size needed.
  EXPECT_EQ(GetShortPathNameW(u"C:\\Program Files\\Read Me.txt", buf, 5), 21u);
}

TEST_F(FileApi, NewLongNamesOnTheSystemVolumeGetAliases) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Data Two", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\SHORT", nullptr));
  ASSERT_TRUE(WriteText(u"C:\\Program Files\\long name.text", "x"));
  ASSERT_TRUE(WriteText(u"D:\\Not the system volume.txt", "x"));
  // C:\Program Files is made first and takes PROGRA~1, so the second long folder with that prefix
  // gets PROGRA~2. "long name.text" drops its blank and keeps LONGNA, then ~1, with the extension
  // cut to TEX. SHORT already fits 8.3, and D: is not the system volume, so both get no alias.
  struct Case {
    const char16_t* name;
    const char16_t* alias;
  } cases[] = {
      {u"C:\\Program Files", u"PROGRA~1"},
      {u"C:\\Program Data Two", u"PROGRA~2"},
      {u"C:\\SHORT", u""},
      {u"C:\\Program Files\\long name.text", u"LONGNA~1.TEX"},
      {u"D:\\Not the system volume.txt", u""},
  };
  for (auto& c : cases) {
    WIN32_FIND_DATAW data;
    // FindFirstFileW on an exact name is used only to read that entry's cAlternateFileName.
    HANDLE f = FindFirstFileW(c.name, &data);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FindClose(f);
    EXPECT_EQ(std::u16string(data.cAlternateFileName), c.alias) << platform::to_utf8(c.name);
  }
  // The alias finds the file, in patterns and in paths.
  EXPECT_EQ(Find(u"C:\\PROGRA~2"), std::vector<std::u16string>{u"Program Data Two"});
  EXPECT_EQ(ReadText(u"C:\\PROGRA~1\\LONGNA~1.TEX"), "x");
  WCHAR buf[MAX_PATH];
  DWORD n = GetShortPathNameW(u"C:\\Program Files\\long name.text", buf, MAX_PATH);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\PROGRA~1\\LONGNA~1.TEX");
  std::string image = disk.extract(0, "c.img");
  // The alias appears in ntfsinfo's listing of the folder, so it is written into the image and not
  // only shown through the API.
  auto info = fstest::Run("ntfsinfo -F '/Program Data Two' " + fstest::Quote(image));
  EXPECT_NE(info.output.find("PROGRA~2"), std::string::npos) << info.output;
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(image)).status, 0);
}

TEST_F(FileApi, FindFirstFileFollowsThePlatformsRules) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\F", nullptr));
  // Five files differing in case and dot count, plus one without an extension, so each pattern
  // below selects a distinct subset.
  for (auto n : {u"b.txt", u"A.TXT", u"noext", u"c.txt.bak", u"ab.txt"}) ASSERT_TRUE(WriteText(u"C:\\F\\" + std::u16string(n), "x"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\F\\Sub", nullptr));
  // Names come as "." and "..", then case-insensitively ordered, so A.TXT precedes ab.txt and
  // b.txt. "*.txt" skips c.txt.bak, "?.txt" matches one-letter stems, and "*." matches names
  // without a dot plus "." and "..". NOEXT finds the stored spelling noext. The root listing shows
  // only F, without "." or "..".
  struct Case {
    const char16_t* pattern;
    std::vector<std::u16string> names;  // in the volume's order
  } cases[] = {
      {u"C:\\F\\*", {u".", u"..", u"A.TXT", u"ab.txt", u"b.txt", u"c.txt.bak", u"noext", u"Sub"}},
      {u"C:\\F\\*.*", {u".", u"..", u"A.TXT", u"ab.txt", u"b.txt", u"c.txt.bak", u"noext", u"Sub"}},
      {u"C:\\F\\*.txt", {u"A.TXT", u"ab.txt", u"b.txt"}},
      {u"C:\\F\\?.txt", {u"A.TXT", u"b.txt"}},
      {u"C:\\F\\*.", {u".", u"..", u"noext", u"Sub"}},
      {u"C:\\F\\NOEXT", {u"noext"}},
      {u"C:\\F\\zz*", {}},
      {u"C:\\*", {u"F"}},
  };
  for (auto& c : cases) EXPECT_EQ(Find(c.pattern), c.names) << platform::to_utf8(c.pattern);
  WIN32_FIND_DATAW data;
  // Called directly because Find hides errors: an empty match in an existing folder gives
  // ERROR_FILE_NOT_FOUND, while a missing folder gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW(u"C:\\F\\zz*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(u"C:\\Nope\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Relative patterns use the current folder.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\F\\Sub"));
  // From C:\F\Sub, ".." is C:\F, so the relative pattern yields the same three .txt names as the
  // absolute one.
  EXPECT_EQ(Find(u"..\\*.txt"), (std::vector<std::u16string>{u"A.TXT", u"ab.txt", u"b.txt"}));
  // A file cannot become the current folder; the call fails with ERROR_DIRECTORY.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\F\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(FileApi, MoveCopyAcrossFoldersAndVolumes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\src", nullptr));
  auto big = fstest::Pattern(200000, 4);
  {
    HANDLE h = Open(u"C:\\src\\big.bin", GENERIC_WRITE, CREATE_NEW);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &done, nullptr));
    CloseHandle(h);
  }
  // With bFailIfExists TRUE the first copy creates D:\copy.bin and the second is refused with
  // ERROR_FILE_EXISTS. With FALSE the copy overwrites.
  ASSERT_TRUE(CopyFileW(u"C:\\src\\big.bin", u"D:\\copy.bin", TRUE));
  EXPECT_FALSE(CopyFileW(u"C:\\src\\big.bin", u"D:\\copy.bin", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyFileW(u"C:\\src\\big.bin", u"D:\\copy.bin", FALSE));
  // Renaming a folder on the same volume leaves nothing under the old name.
  ASSERT_TRUE(MoveFileW(u"C:\\src", u"C:\\dst"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\src"), INVALID_FILE_ATTRIBUTES);
  // A folder cannot be moved into its own subfolder.
  EXPECT_FALSE(MoveFileW(u"C:\\dst", u"C:\\dst\\inner"));
  ASSERT_TRUE(WriteText(u"C:\\other.txt", "other"));
  // Without MOVEFILE_REPLACE_EXISTING an existing target blocks the move with
  // ERROR_ALREADY_EXISTS. With it the target is replaced, and big.bin then holds "other".
  EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\dst\\big.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"C:\\other.txt", u"C:\\dst\\big.bin", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadText(u"C:\\dst\\big.bin"), "other");
  // A move to another volume copies and removes; a folder cannot go that way.
  EXPECT_TRUE(MoveFileW(u"C:\\dst\\big.bin", u"D:\\moved.txt"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\dst\\big.bin"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(MoveFileW(u"C:\\dst", u"D:\\dst"));
  // Partition 1 is checked with ntfs-3g: copy.bin must hold the whole 200000-byte pattern and
  // moved.txt the text "other". Without redirection, ntfscat's output is the file's content.
  std::string d_image = disk.extract(1, "d.img");
  auto cat = fstest::Run("ntfscat " + fstest::Quote(d_image) + " /copy.bin > " + fstest::Quote(disk.dir.file("o")));
  ASSERT_EQ(cat.status, 0);
  EXPECT_EQ(fstest::ReadHostFile(disk.dir.file("o")), big);
  cat = fstest::Run("ntfscat " + fstest::Quote(d_image) + " /moved.txt");
  EXPECT_EQ(cat.output, "other");
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(d_image)).status, 0);
}

TEST_F(FileApi, VolumeFactsPathsAndSecurity) {
  WCHAR label[64], fs[16];
  DWORD serial = 0, maxlen = 0, flags = 0;
  // 64 and 16 are the label and file-system buffer lengths in characters.
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", label, 64, &serial, &maxlen, &flags, fs, 16));
  EXPECT_EQ(std::u16string(label), u"Data");
  EXPECT_EQ(std::u16string(fs), u"NTFS");
  // 255 is the longest file name component the volume accepts.
  EXPECT_EQ(maxlen, 255u);
  EXPECT_TRUE(flags & FILE_PERSISTENT_ACLS);
  // A bare drive letter without its trailing backslash is refused.
  EXPECT_FALSE(GetVolumeInformationW(u"D:", label, 64, nullptr, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(SetVolumeLabelW(u"D:\\", u"Backup"));
  // The label is read back through the volume's GUID path, which shows that both names reach the
  // same volume.
  ASSERT_TRUE(GetVolumeInformationW(disk.volume(1).guid_path.c_str(), label, 64, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(std::u16string(label), u"Backup");
  ULARGE_INTEGER free_caller{}, total{}, free_total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", &free_caller, &total, &free_total));
  // kPart is 50331648 bytes, so the total must exceed 45298483 (nine tenths) without exceeding the
  // partition.
  EXPECT_GT(total.QuadPart, kPart * 9 / 10);
  EXPECT_LE(total.QuadPart, kPart);
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &fc, &tc));
  // Sectors per cluster times bytes per sector times free clusters must equal the free byte count
  // from GetDiskFreeSpaceExW.
  EXPECT_EQ(uint64_t(spc) * bps * fc, free_total.QuadPart);
  // The same volume through its other names.
  ASSERT_TRUE(WriteText(u"D:\\via-letter.txt", "abc"));
  // Built from GLOBALROOT and the device name, with the file name upper-cased, so both this path
  // and the GUID path below must reach the same file without regard to case.
  std::u16string by_device = u"\\\\?\\GLOBALROOT" + disk.volume(1).device_name + u"\\VIA-LETTER.TXT";
  EXPECT_EQ(ReadText(by_device), "abc");
  EXPECT_EQ(ReadText(disk.volume(1).guid_path + u"via-letter.txt"), "abc");
  // A relative name is taken from the current folder, "sub\.." folded away by its text.
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\"));
  // Folding "sub\.." happens on the text before any lookup, so no folder named sub is needed.
  ASSERT_TRUE(WriteText(u"sub\\..\\x.txt", "relative"));
  EXPECT_EQ(ReadText(u"D:\\x.txt"), "relative");
  // The DACL alone, then a changed DACL written back.
  DWORD needed = 0;
  // A size query with no buffer fails with ERROR_INSUFFICIENT_BUFFER and fills needed with the
  // required size.
  EXPECT_FALSE(GetFileSecurityW(u"D:\\via-letter.txt", DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> sd(needed);
  ASSERT_TRUE(GetFileSecurityW(u"D:\\via-letter.txt", DACL_SECURITY_INFORMATION, sd.data(), needed, &needed));
  // Byte 2 is the low byte of the descriptor's control word, where 0x04 is SE_DACL_PRESENT. Bytes
  // 4..7 hold the owner offset, which is zero because no owner was asked for.
  EXPECT_TRUE(sd[2] & 0x04) << "DACL present";
  EXPECT_EQ(sd[4] | sd[5] | sd[6] | sd[7], 0) << "no owner asked for";
  // A DACL with one ACE granting Everyone (S-1-1-0) read access.
  std::vector<uint8_t> acl = {2, 0, 28, 0, 1, 0, 0, 0,                    // ACL header: size 28, one ACE
                              0, 0, 20, 0, 0x89, 0, 0x12, 0,               // ACCESS_ALLOWED, size 20, mask 0x120089
                              1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};         // S-1-1-0
  // A 20-byte self-relative header: revision 1, control word 0x8004, and zero owner, group and
  // SACL offsets. The DACL offset of 20 puts the ACL right after the header.
  std::vector<uint8_t> mine(20, 0);
  mine[0] = 1;
  mine[2] = 0x04;
  mine[3] = 0x80;  // DACL present, self-relative
  mine[16] = 20;
  mine.insert(mine.end(), acl.begin(), acl.end());
  ASSERT_TRUE(SetFileSecurityW(u"D:\\via-letter.txt", DACL_SECURITY_INFORMATION, mine.data()));
  // The size is queried again because the request now includes the owner, so the earlier size no
  // longer applies.
  ASSERT_FALSE(GetFileSecurityW(u"D:\\via-letter.txt", DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                nullptr, 0, &needed));
  sd.assign(needed, 0);
  ASSERT_TRUE(GetFileSecurityW(u"D:\\via-letter.txt", DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                               sd.data(), needed, &needed));
  // The DACL offset comes from bytes 16..17, the low half of the 32-bit field. The next bound
  // keeps std::equal inside the buffer.
  uint32_t dacl_at = sd[16] | (sd[17] << 8);
  ASSERT_LE(dacl_at + acl.size(), sd.size());
  EXPECT_TRUE(std::equal(acl.begin(), acl.end(), sd.begin() + dacl_at)) << "the new DACL is stored";
  // Nonzero owner offset: writing only the DACL left the owner in place.
  EXPECT_NE(sd[4] | sd[5], 0) << "the owner stayed";
}

TEST_F(FileApi, ReparsePointsThroughDeviceIoControl) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Target", nullptr));
  ASSERT_TRUE(WriteText(u"C:\\Target\\inside.txt", "through the junction"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Link", nullptr));
  std::u16string sub = u"\\??\\C:\\Target", print = u"C:\\Target";
  // 16-byte header: the 32-bit tag, ReparseDataLength, a reserved word, then the four 16-bit
  // offset and length fields of the mount-point buffer. The names are appended after it.
  std::vector<uint8_t> buf(16);
  auto put16 = [&](size_t at, uint16_t v) {
    buf[at] = v & 0xFF;
    buf[at + 1] = v >> 8;
  };
  // The substitute name has 13 characters, so sl is 26. The print name has 9 characters, so pl is
  // 18.
  uint16_t sl = static_cast<uint16_t>(sub.size() * 2), pl = static_cast<uint16_t>(print.size() * 2);
  // The two halves of the little-endian 32-bit tag. The enumeration check later expects this tag
  // to read as IO_REPARSE_TAG_MOUNT_POINT.
  put16(0, 0x0003);
  put16(2, 0xA000);
  // Counts the bytes after the 8-byte header: the 8 bytes of offsets and lengths plus both names
  // with terminators. That is 8+26+2+18+2 = 56, so the whole buffer is 64 bytes.
  put16(4, static_cast<uint16_t>(8 + sl + 2 + pl + 2));
  put16(8, 0);
  put16(10, sl);
  // The print name starts after the substitute name and its two-byte terminator. Offsets count
  // from the path area at byte 16.
  put16(12, static_cast<uint16_t>(sl + 2));
  put16(14, pl);
  for (auto c : sub + u'\0' + print + u'\0') {
    buf.push_back(c & 0xFF);
    buf.push_back(c >> 8);
  }
  // FILE_FLAG_OPEN_REPARSE_POINT puts the handle on C:\Link itself rather than its target. Backup
  // semantics is needed because Link is a folder.
  HANDLE h = Open(u"C:\\Link", GENERIC_WRITE, OPEN_EXISTING, kAllShare,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                              &returned, nullptr));
  std::vector<uint8_t> got(16384);
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, got.data(), static_cast<DWORD>(got.size()),
                              &returned, nullptr));
  got.resize(returned);
  // The stored buffer must come back byte for byte, header included.
  EXPECT_EQ(got, buf);
  NTFS_VOLUME_DATA_BUFFER vd{};
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &vd, sizeof vd, &returned, nullptr));
  EXPECT_EQ(returned, sizeof vd);
  EXPECT_EQ(vd.BytesPerSector, 512u);
  // For the 48 MiB partition, clusters times cluster size must come to 47 whole MiB after integer
  // division.
  EXPECT_EQ(uint64_t(vd.TotalClusters.QuadPart) * vd.BytesPerCluster / 1048576, kPart / 1048576 - 1);
  CloseHandle(h);
  WIN32_FIND_DATAW data;
  // A wildcard forces an enumeration. There, dwReserved0 carries the reparse tag of an entry whose
  // FILE_ATTRIBUTE_REPARSE_POINT bit is set.
  HANDLE f = FindFirstFileW(u"C:\\Lin?", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_MOUNT_POINT);
  FindClose(f);
  // Opening through the junction reaches the target.
  EXPECT_EQ(ReadText(u"C:\\Link\\inside.txt"), "through the junction");
  EXPECT_EQ(Find(u"C:\\Link\\*.txt"), std::vector<std::u16string>{u"inside.txt"});
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the junction to C:\Target, so asking
  // that handle for a reparse point fails.
  HANDLE through = Open(u"C:\\Link", GENERIC_READ, OPEN_EXISTING, kAllShare, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(through, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(through, FSCTL_GET_REPARSE_POINT, nullptr, 0, got.data(),
                               static_cast<DWORD>(got.size()), &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT) << "the handle is on the target folder";
  CloseHandle(through);
}

// What a copy needs to make each item under its own name and keep what an
// item holds beyond its data: literal "\\?\" names keep trailing dots, POSIX
// semantics make a name beside its case twin (a folder too), object ids and
// extended attributes through their calls. Read back with ntfs-3g's tools.
TEST_F(FileApi, PosixSemanticsLiteralNamesObjectIdsAndExtendedAttributes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
  ASSERT_TRUE(WriteText(u"C:\\t\\notes", "plain"));
  ASSERT_TRUE(WriteText(u"\\\\?\\C:\\t\\notes.", "dotted", CREATE_NEW)) << "a literal name keeps its dot";
  EXPECT_EQ(ReadText(u"C:\\t\\notes."), "plain") << "a plain path cuts it";
  EXPECT_EQ(Find(u"\\\\?\\C:\\t\\notes."), std::vector<std::u16string>{u"notes."});
  ASSERT_TRUE(WriteText(u"C:\\t\\photo.jpg", "first"));
  // Without POSIX semantics, a name differing only in case counts as existing.
  EXPECT_EQ(Open(u"C:\\t\\Photo.jpg", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS) << "without POSIX semantics the name is taken in any case";
  // With FILE_FLAG_POSIX_SEMANTICS the lookup is exact, so Photo.jpg is created beside photo.jpg.
  HANDLE twin = Open(u"C:\\t\\Photo.jpg", GENERIC_WRITE, CREATE_NEW, kAllShare, FILE_FLAG_POSIX_SEMANTICS);
  ASSERT_NE(twin, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(twin, "second", 6, &written, nullptr));
  CloseHandle(twin);
  EXPECT_EQ(Open(u"C:\\t\\Photo.jpg", GENERIC_WRITE, CREATE_NEW, kAllShare, FILE_FLAG_POSIX_SEMANTICS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS) << "that very spelling is taken";
  ASSERT_TRUE(CreateDirectoryW(u"C:\\t\\pics", nullptr));
  // CREATE_NEW with FILE_ATTRIBUTE_DIRECTORY and both flags creates the folder Pics beside pics.
  const DWORD folderFlags = FILE_FLAG_POSIX_SEMANTICS | FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_DIRECTORY;
  HANDLE folder = Open(u"C:\\t\\Pics", GENERIC_READ, CREATE_NEW, kAllShare, folderFlags);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
  // A plain path with no POSIX flag: ntfscat later finds in.txt under Pics. The reads below also
  // return each twin's own text, so an exact spelling wins when case twins exist.
  ASSERT_TRUE(WriteText(u"C:\\t\\Pics\\in.txt", "inside Pics"));
  EXPECT_EQ(ReadText(u"C:\\t\\Photo.jpg"), "second");
  EXPECT_EQ(ReadText(u"C:\\t\\photo.jpg"), "first");

  // An object id and extended attributes, set and read back on the file.
  HANDLE file = Open(u"C:\\t\\photo.jpg", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILE_OBJECTID_BUFFER id{}, got{};
  // Sixteen distinct bytes, so the byte-for-byte compare catches any misplacement. The rest of the
  // buffer stays zero.
  for (int i = 0; i < 16; ++i) id.ObjectId[i] = static_cast<BYTE>(0x30 + i);
  DWORD returned = 0;
  // Before any object id is set, the query fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(DeviceIoControl(file, FSCTL_GET_OBJECT_ID, nullptr, 0, &got, sizeof got, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "none yet";
  ASSERT_TRUE(DeviceIoControl(file, FSCTL_SET_OBJECT_ID, &id, sizeof id, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(DeviceIoControl(file, FSCTL_GET_OBJECT_ID, nullptr, 0, &got, sizeof got, &returned, nullptr));
  EXPECT_EQ(std::memcmp(&got, &id, sizeof id), 0);
  IO_STATUS_BLOCK io{};
  std::vector<uint8_t> eas(256);
  // Arguments: ReturnSingleEntry FALSE, no EA list, index none, RestartScan TRUE. A file without
  // extended attributes answers STATUS_NO_EAS_ON_FILE.
  EXPECT_EQ(NtQueryEaFile(file, &io, eas.data(), 256, FALSE, nullptr, 0, nullptr, TRUE), STATUS_NO_EAS_ON_FILE);
  const std::vector<platform::fs::ExtendedAttribute> wanted = {{"$LXUID", 0, {0xE8, 3, 0, 0}}, {"NOTE", 0x80, {'h', 'i'}}};
  // Packed in the query layout, so the buffer that a later full query returns can be compared with
  // it directly.
  std::vector<uint8_t> set = platform::fs::PackExtendedAttributes(wanted, platform::fs::EaPacking::Query);
  ASSERT_EQ(NtSetEaFile(file, &io, set.data(), static_cast<ULONG>(set.size())), STATUS_SUCCESS);
  // An 8-byte buffer cannot hold the attributes and gets STATUS_BUFFER_OVERFLOW. The full query's
  // io.Information gives the byte count kept for the compare.
  EXPECT_EQ(NtQueryEaFile(file, &io, eas.data(), 8, FALSE, nullptr, 0, nullptr, TRUE), STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(NtQueryEaFile(file, &io, eas.data(), 256, FALSE, nullptr, 0, nullptr, TRUE), STATUS_SUCCESS);
  eas.resize(io.Information);
  EXPECT_EQ(eas, set);
  CloseHandle(file);

  const std::string image = disk.extract(0, "c.img");
  const auto listing = fstest::Run("ntfsls " + fstest::Quote(image) + " -p /t");
  // "notes\n" carries its line end so the "notes." line cannot satisfy it. Both spellings of each
  // twin must be listed.
  for (const char* name : {"notes\n", "notes.\n", "photo.jpg", "Photo.jpg", "pics", "Pics"})
    EXPECT_NE(listing.output.find(name), std::string::npos) << name << "\n" << listing.output;
  const auto cat = fstest::Run("ntfscat " + fstest::Quote(image) + " /t/Pics/in.txt");
  EXPECT_EQ(cat.output, "inside Pics");
  // The file's record must hold both an $OBJECT_ID and an $EA attribute.
  const auto info = fstest::Run("ntfsinfo -F /t/photo.jpg " + fstest::Quote(image));
  EXPECT_NE(info.output.find("$OBJECT_ID"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("$EA"), std::string::npos) << info.output;
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(image)).status, 0);
}

// A further name through FileLinkInformation: looked up as the handle was
// opened, so with POSIX semantics it is made beside its case twin, and
// without them the twin takes it. Read back with ntfs-3g's tools.
TEST_F(FileApi, HardLinkByHandleTakesItsSpellingUnderPosixSemantics) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
  ASSERT_TRUE(WriteText(u"C:\\t\\a.txt", "linked"));
  ASSERT_TRUE(WriteText(u"C:\\t\\twin.txt", "the twin"));
  const auto linkTo = [](HANDLE file, const std::u16string& name, BOOLEAN replace = FALSE) {
    std::vector<BYTE> request(offsetof(FILE_LINK_INFORMATION, FileName) + name.size() * 2);
    auto* link = reinterpret_cast<FILE_LINK_INFORMATION*>(request.data());
    link->ReplaceIfExists = replace;
    link->FileNameLength = static_cast<ULONG>(name.size() * 2);
    std::memcpy(link->FileName, name.data(), name.size() * 2);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(file, &io, link, static_cast<ULONG>(request.size()), FileLinkInformation);
  };
  HANDLE plain = Open(u"C:\\t\\a.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  // The handle was opened without POSIX semantics, so TWIN.TXT collides with twin.txt.
  EXPECT_EQ(linkTo(plain, u"\\??\\C:\\t\\TWIN.TXT"), STATUS_OBJECT_NAME_COLLISION) << "a name of any case takes it";
  EXPECT_EQ(linkTo(plain, u"C:\\t\\b.txt"), STATUS_INVALID_PARAMETER) << "a native path only";
  EXPECT_EQ(linkTo(plain, u"\\??\\C:\\t\\b.txt", TRUE), STATUS_INVALID_PARAMETER);
  CloseHandle(plain);
  // Opened with POSIX semantics, the handle makes TWIN.TXT beside twin.txt. Repeating that exact
  // spelling collides.
  HANDLE posix = Open(u"C:\\t\\a.txt", GENERIC_READ, OPEN_EXISTING, kAllShare, FILE_FLAG_POSIX_SEMANTICS);
  ASSERT_NE(posix, INVALID_HANDLE_VALUE);
  EXPECT_EQ(linkTo(posix, u"\\??\\C:\\t\\TWIN.TXT"), STATUS_SUCCESS);
  EXPECT_EQ(linkTo(posix, u"\\??\\C:\\t\\TWIN.TXT"), STATUS_OBJECT_NAME_COLLISION) << "that very spelling";
  CloseHandle(posix);
  HANDLE folder = Open(u"C:\\t", GENERIC_READ, OPEN_EXISTING, kAllShare, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  // A folder handle cannot take another name this way and gets STATUS_ACCESS_DENIED.
  EXPECT_EQ(linkTo(folder, u"\\??\\C:\\u"), STATUS_ACCESS_DENIED) << "no hard links to folders";
  CloseHandle(folder);

  const std::string image = disk.extract(0, "c.img");
  // TWIN.TXT shows a.txt's data, twin.txt keeps its own, and a.txt reports two hard links.
  EXPECT_EQ(fstest::Run("ntfscat " + fstest::Quote(image) + " /t/TWIN.TXT").output, "linked");
  EXPECT_EQ(fstest::Run("ntfscat " + fstest::Quote(image) + " /t/twin.txt").output, "the twin");
  const auto info = fstest::Run("ntfsinfo -F /t/a.txt " + fstest::Quote(image));
  EXPECT_NE(info.output.find("Number of Hard Links:\t 2"), std::string::npos) << info.output;
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(image)).status, 0);
}

TEST_F(FileApi, RelativeSymbolicLinkToAFileIsFollowed) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  ASSERT_TRUE(WriteText(u"C:\\dir\\target.txt", "the target"));
  std::u16string target = u"target.txt";
  // 20-byte header: the tag, data length, reserved word, substitute and print offsets and lengths,
  // then the 4-byte flags at byte 16.
  std::vector<uint8_t> buf(20, 0);
  // "target.txt" has 10 characters, so len is 20 bytes.
  uint16_t len = static_cast<uint16_t>(target.size() * 2);
  auto put16 = [&](size_t at, uint16_t v) {
    buf[at] = v & 0xFF;
    buf[at + 1] = v >> 8;
  };
  put16(0, 0x000C);
  put16(2, 0xA000);  // IO_REPARSE_TAG_SYMLINK
  // 12 bytes of offsets, lengths and flags plus two 20-byte copies give 52. With the 8-byte header
  // the buffer is 60 bytes.
  put16(4, static_cast<uint16_t>(12 + 2 * len));
  put16(8, 0);
  // The substitute name starts at 0 and the print name at len, both len bytes, with no terminators
  // between them.
  put16(10, len);
  put16(12, len);
  put16(14, len);
  buf[16] = 1;  // relative to the link's folder
  for (int copy = 0; copy < 2; ++copy)
    for (auto c : target) {
      buf.push_back(c & 0xFF);
      buf.push_back(c >> 8);
    }
  // link.txt starts as an ordinary empty file and becomes a symbolic link when the reparse data is
  // set through its handle.
  HANDLE h = Open(u"C:\\dir\\link.txt", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                              &returned, nullptr));
  CloseHandle(h);
  // A plain read follows the link, resolving "target.txt" against C:\dir.
  EXPECT_EQ(ReadText(u"C:\\dir\\link.txt"), "the target");
  EXPECT_TRUE(GetFileAttributesW(u"C:\\dir\\link.txt") & FILE_ATTRIBUTE_REPARSE_POINT);
  // With FILE_FLAG_OPEN_REPARSE_POINT the link itself opens.
  h = Open(u"C:\\dir\\link.txt", GENERIC_READ, OPEN_EXISTING, kAllShare, FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> got(1024);
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, got.data(), static_cast<DWORD>(got.size()),
                              &returned, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + returned), buf);
  CloseHandle(h);
}

TEST_F(FileApi, RawCopyOfAPartitionThenFileReadOnTheCopy) {
  // D: is mounted and has been read, so its driver holds state.
  ASSERT_TRUE(WriteText(u"D:\\old.txt", "old volume"));
  ASSERT_TRUE(WriteText(u"C:\\carried.txt", "carried by a raw copy"));
  // A raw copy of C:'s partition over D:'s, as a clone through disk handles does it.
  auto& c = disk.volume(0);
  auto& d = disk.volume(1);
  std::vector<uint8_t> bytes(1 << 20);
  for (uint64_t off = 0; off < c.length; off += bytes.size()) {
    // Each device read and write is first announced through NotifyRawAccess. Afterwards D: must
    // show C:'s files and no longer show old.txt.
    platform::storage::NotifyRawAccess(0, c.offset + off, bytes.size(), platform::storage::RawAccess::Read);
    ASSERT_TRUE(disk.device()->read_at(c.offset + off, bytes.data(), bytes.size()));
    platform::storage::NotifyRawAccess(0, d.offset + off, bytes.size(), platform::storage::RawAccess::Write);
    ASSERT_TRUE(disk.device()->write_at(d.offset + off, bytes.data(), bytes.size()));
  }
  EXPECT_EQ(ReadText(u"D:\\carried.txt"), "carried by a raw copy");
  EXPECT_EQ(GetFileAttributesW(u"D:\\old.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileApi, FileWriteThenRawReadSeesTheBytes) {
  auto payload = fstest::Pattern(100000, 11);
  HANDLE h = Open(u"C:\\fresh.bin", GENERIC_WRITE, CREATE_NEW);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, payload.data(), static_cast<DWORD>(payload.size()), &done, nullptr));
  // The handle stays open across the raw read.
  auto& c = disk.volume(0);
  // The whole-partition read is announced with the write handle still open and no flush. ntfscat
  // must then find all 100000 bytes in the raw image.
  platform::storage::NotifyRawAccess(0, c.offset, c.length, platform::storage::RawAccess::Read);
  std::vector<uint8_t> raw(c.length);
  ASSERT_TRUE(disk.device()->read_at(c.offset, raw.data(), raw.size()));
  fstest::WriteHostFile(disk.dir.file("raw.img"), raw);
  auto cat = fstest::Run("ntfscat " + fstest::Quote(disk.dir.file("raw.img")) + " /fresh.bin > " +
                         fstest::Quote(disk.dir.file("o")));
  ASSERT_EQ(cat.status, 0) << cat.output;
  EXPECT_EQ(fstest::ReadHostFile(disk.dir.file("o")), payload);
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(disk.dir.file("raw.img"))).status, 0);
  // And the open handle goes on working on a freshly mounted driver.
  ASSERT_TRUE(WriteFile(h, "tail", 4, &done, nullptr));
  CloseHandle(h);
  std::string text = ReadText(u"C:\\fresh.bin");
  ASSERT_EQ(text.size(), payload.size() + 4);
  EXPECT_EQ(text.substr(payload.size()), "tail");
}

TEST_F(FileApi, NewGenerationReplacesTheDriver) {
  ASSERT_TRUE(WriteText(u"D:\\before.txt", "1"));
  // The mount manager replaced the volume wholesale (e.g. restored an image) without raw notifications.
  auto& c = disk.volume(0);
  std::vector<uint8_t> bytes(c.length);
  // The copy is made with no NotifyRawAccess calls. Only the generation bump and SetMountedVolumes
  // tell the storage layer that D: changed.
  ASSERT_TRUE(disk.device()->read_at(c.offset, bytes.data(), bytes.size()));
  ASSERT_TRUE(disk.device()->write_at(disk.volume(1).offset, bytes.data(), bytes.size()));
  disk.edit(1).generation++;
  platform::storage::SetMountedVolumes({disk.volume(0), disk.volume(1)});
  // D: now holds C:'s contents, so a file written before the swap must be gone.
  EXPECT_EQ(GetFileAttributesW(u"D:\\before.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

namespace {

// The same through the storage layer's own disk and volume handles.
class DeviceHandles : public ::testing::Test {
 protected:
  // Single 40 MiB NTFS partition, wrapped as machine disk number 0 over the simulated device.
  DeviceHandles() : disk({{u'C', 40ull << 20, "NTFS", "System"}}) {
    platform::machine::DiskConfig config;
    config.number = 0;
    machine_disk = std::make_shared<platform::machine::Disk>(config, disk.device(), platform::machine::SmartPages{},
                                                             false);
    // The lookup hands out the machine disk for number 0 and nullptr for any other number.
    platform::storage::SetDiskLookup([this](int n) { return n == 0 ? machine_disk : nullptr; });
  }
  // Cleared because the lambda captures this, and it must not be called once the fixture is gone.
  ~DeviceHandles() override { platform::storage::SetDiskLookup(nullptr); }
  SimulatedDisk disk;
  std::shared_ptr<platform::machine::Disk> machine_disk;
};

TEST_F(DeviceHandles, VolumeHandlesLockReadAndAnswerNtfsQueries) {
  ASSERT_TRUE(WriteText(u"C:\\file.txt", "file bytes"));
  // \\.\C: opens the volume itself rather than a file, sharing read and write.
  HANDLE volume = CreateFileW(u"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  NTFS_VOLUME_DATA_BUFFER vd{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &vd, sizeof vd, &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(vd.BytesPerSector, 512u);
  // The MFT's first cluster must be past cluster 0.
  EXPECT_GT(vd.MftStartLcn.QuadPart, 0);
  // A raw read of the boot sector through the handle sees NTFS.
  uint8_t boot[512];
  DWORD done = 0;
  // The first 512 bytes of the volume are its boot sector, where bytes 3..6 of the OEM name read
  // "NTFS".
  ASSERT_TRUE(ReadFile(volume, boot, sizeof boot, &done, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(boot) + 3, 4), "NTFS");
  // While the volume is locked, file opens are refused; afterwards they work again.
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  // ReadText returns text beginning "<error" when it fails; rfind(..., 0) == 0 tests that prefix.
  EXPECT_EQ(ReadText(u"C:\\file.txt").rfind("<error", 0), 0u);
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  CloseHandle(volume);
  // Once the volume is unlocked and its handle closed, the file reads back with its original text.
  EXPECT_EQ(ReadText(u"C:\\file.txt"), "file bytes");
}

}  // namespace
