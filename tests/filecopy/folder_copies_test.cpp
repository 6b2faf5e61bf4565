// FolderCopies on the migration PC's FAT32 volume E:, which takes names
// that differ in case as one. The items from before the walk (an earlier
// migration's file, folder, and a file where a folder goes) are put there by
// mtools; what the walk left is read back with mtools.
#include "filecopy/file_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "disk/fixture_images.h"
#include "migrate/fixture_migrate_pc.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"

namespace {

using disk_fixture::Shell;
using migrate_fixture::MigratePc;

// Writes `text` into the open `file` and closes it.
void WriteAndClose(HANDLE file, const std::string& text) {
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  EXPECT_EQ(written, text.size());
  CloseHandle(file);
}

TEST(FolderCopies, EachNameOnceAndItemsFromBeforeTheWalkReplacedAddedToOrStopping) {
  MigratePc w;
  const std::string before = w.Volume(2, "before.img");
  std::string out;
  ASSERT_EQ(Shell("mmd -i " + before + " ::/Dest ::/Dest/KEEP 2>&1", &out), 0) << out;
  ASSERT_EQ(Shell("printf 'old data' > " + w.pc.folder() + "/old.txt && printf 'in it' > " + w.pc.folder() +
                      "/inside.txt && printf 'a file' > " + w.pc.folder() + "/block && mcopy -i " + before + " " +
                      w.pc.folder() + "/old.txt ::/Dest/OLD.TXT && mcopy -i " + before + " " + w.pc.folder() +
                      "/inside.txt ::/Dest/KEEP/INSIDE.TXT && mcopy -i " + before + " " + w.pc.folder() +
                      "/block ::/Dest/BLOCK 2>&1",
                  &out),
            0)
      << out;
  w.PutVolume(2, before);

  FolderCopies copies;
  HANDLE file = INVALID_HANDLE_VALUE;
  // A new name, then the same name in other case: taken by the walk's own copy.
  ASSERT_EQ(copies.CreateFile(u"E:\\Dest\\new.txt", 0, &file), FolderCopies::Result::Made);
  WriteAndClose(file, "first");
  EXPECT_EQ(copies.CreateFile(u"E:\\Dest\\NEW.TXT", 0, &file), FolderCopies::Result::NameTaken);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(copies.Holds(u"E:\\Dest\\new.txt"));
  // A file from before the walk is replaced (opened empty); then its name,
  // in both spellings, is the walk's.
  ASSERT_EQ(copies.CreateFile(u"E:\\Dest\\old.txt", 0, &file), FolderCopies::Result::Made);
  WriteAndClose(file, "fresh");
  EXPECT_EQ(copies.CreateFile(u"E:\\Dest\\OLD.TXT", 0, &file), FolderCopies::Result::NameTaken);
  // A folder from before the walk is added to; the walk's own folder name is
  // taken for a second entry.
  EXPECT_EQ(copies.CreateFolder(u"E:\\Dest\\keep"), FolderCopies::Result::Made);
  EXPECT_EQ(copies.CreateFolder(u"E:\\Dest\\Keep"), FolderCopies::Result::NameTaken);
  EXPECT_EQ(copies.CreateFolder(u"E:\\Dest\\Made"), FolderCopies::Result::Made);
  EXPECT_EQ(copies.CreateFolder(u"E:\\Dest\\MADE"), FolderCopies::Result::NameTaken);
  // A file whose name FAT takes as the walk's folder's, and a folder whose
  // name it takes as the walk's file's.
  EXPECT_EQ(copies.CreateFile(u"E:\\Dest\\made", 0, &file), FolderCopies::Result::NameTaken);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(copies.CreateFolder(u"E:\\Dest\\New.txt"), FolderCopies::Result::NameTaken);
  // A file from before the walk where a folder goes stops the folder.
  EXPECT_EQ(copies.CreateFolder(u"E:\\Dest\\Block"), FolderCopies::Result::Failed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A name FAT cannot hold.
  EXPECT_EQ(copies.CreateFile(u"E:\\Dest\\notes.", 0, &file), FolderCopies::Result::NameNotHeld);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);

  const std::string after = w.Volume(2, "after.img");
  const struct {
    const char* path;
    const char* text;
  } files[] = {{"::/Dest/NEW.TXT", "first"},
               {"::/Dest/OLD.TXT", "fresh"},
               {"::/Dest/KEEP/INSIDE.TXT", "in it"},
               {"::/Dest/BLOCK", "a file"}};
  for (const auto& f : files) {
    EXPECT_EQ(Shell("mtype -i " + after + " " + f.path, &out), 0) << f.path;
    EXPECT_EQ(out, f.text) << f.path;
  }
  EXPECT_EQ(Shell("mdir -b -i " + after + " ::/Dest/MADE 2>&1", &out), 0) << "a folder: " << out;
  EXPECT_EQ(Shell("fsck.fat -n " + after + " 2>&1", &out), 0) << out;
}

}  // namespace
