// Coordination files that cannot be used: the disk image's record file or its
// snapshot table in the host's folder of image records (the volumes' lock and
// change counts, the shadow copies' records: keyed to the image, not to the
// machine folder) or the named mutexes' locks/ made a folder, a link to a
// file or folder elsewhere, or a FIFO; so too volumes.lock and snapshots.table,
// where the machine folder itself once kept those records, when they hold
// anything but a plain file. A program refuses to start, naming the
// file, before it writes anything: the registry and the machine log are as
// they were, and nothing outside the folder is made or changed. A sound
// folder starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/core/image_coordination.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/registry/live_registry.h"
#include "platform/startup/startup.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Every regular file below `folder` (links not followed) with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out[fs::relative(it->path(), folder).string()] = bytes.str();
  }
  return out;
}

TEST(CoordinationFiles, AnUnusableOneStopsTheStartByNameBeforeAnythingIsWritten) {
  struct Case {
    const char* file;  // in the machine folder, or of the machine's disk image: "volumes" or "snapshots"
    const char* how;   // "folder", "symlink", "dangling-symlink", "fifo", "hardlink" (to a file outside)
  };
  const char* lock = "locks/Local!{B5436CCA-6E9F-4428-B6D3-D4574B80AC03}.lock";
  const Case cases[] = {
      {"volumes", "folder"},            {"volumes", "symlink"},         {"volumes", "dangling-symlink"},
      {"volumes", "fifo"},              {"volumes", "hardlink"},        {"snapshots", "folder"},
      {"snapshots", "dangling-symlink"}, {"snapshots", "fifo"},         {"snapshots", "hardlink"},
      {"locks", "symlink"},             {"locks", "fifo"},              {lock, "symlink"},
      {lock, "fifo"},                   {lock, "folder"},               {lock, "hardlink"},
      // Where the machine folder itself once kept those records.
      {"volumes.lock", "folder"},       {"volumes.lock", "symlink"},    {"volumes.lock", "dangling-symlink"},
      {"volumes.lock", "fifo"},         {"snapshots.table", "folder"},  {"snapshots.table", "dangling-symlink"},
      {"snapshots.table", "fifo"},
  };
  test_support::TempFolder dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as a " + c.how);
    const std::string pc = dir.file("pc" + std::to_string(n)), outside = dir.file("outside" + std::to_string(n));
    ++n;
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(pc, &error)) << error;
    fs::create_directories(outside);
    std::ofstream(outside + "/kept") << "outside";
    // A disk, so that the machine has an image whose records must be usable.
    platform::machine::DiskConfig disk;
    disk.number = 0;
    disk.size = 1 << 20;
    ASSERT_TRUE(platform::machine::AddDiskToMachine(pc, disk, &error)) << error;
    const bool ofImage = std::string(c.file) == "volumes" || std::string(c.file) == "snapshots";
    struct stat image {};
    ASSERT_EQ(::stat((pc + "/disk0.img").c_str(), &image), 0);
    std::string planted = pc + "/" + c.file;
    if (ofImage) {
      ASSERT_TRUE(platform::EnsureImageCoordinationFolder(&error)) << error;
      planted = platform::ImageCoordinationFolder() + "/" +
                platform::ImageCoordinationName(image.st_dev, image.st_ino, c.file);
      fs::remove(planted);
    }
    fs::create_directories(fs::path(planted).parent_path());
    const std::string how = c.how;
    const bool folderLink = std::string(c.file) == "locks";
    if (how == "folder") {
      fs::create_directories(planted);
    } else if (how == "fifo") {
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
    } else if (how == "hardlink") {
      fs::create_hard_link(outside + "/kept", planted);
    } else {
      const std::string target = folderLink ? outside : outside + (how == "symlink" ? "/kept" : "/made");
      folderLink ? fs::create_directory_symlink(target, planted) : fs::create_symlink(target, planted);
      if (folderLink) std::ofstream(outside + "/Local!{x}.lock") << "";  // a lock file of the folder elsewhere
    }
    const auto before = Contents(pc);
    const auto outsideBefore = Contents(outside);

    platform::startup::StartOptions options;
    options.machine_dir = pc;
    EXPECT_FALSE(platform::startup::Start(options, &error));
    EXPECT_NE(error.find(planted), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
    // Only the coordination files checked before the planted one may have been made.
    auto after = Contents(pc);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Contents(outside), outsideBefore);
    platform::machine::SetCurrent(nullptr);
    // The planted thing is in a folder every program of this user shares.
    if (ofImage) fs::remove_all(planted);
  }

  // The same folder made sound starts.
  const std::string sound = dir.file("sound");
  std::string error;
  ASSERT_TRUE(platform::machine::CreateMachineFolder(sound, &error)) << error;
  // Plain files an older build left under the former names are no hindrance.
  std::ofstream(sound + "/volumes.lock") << "";
  std::ofstream(sound + "/snapshots.table") << "";
  platform::startup::StartOptions options;
  options.machine_dir = sound;
  EXPECT_TRUE(platform::startup::Start(options, &error)) << error;
  platform::machine::SetCurrent(nullptr);
  platform::registry::CloseLiveRegistry();
}

}  // namespace
