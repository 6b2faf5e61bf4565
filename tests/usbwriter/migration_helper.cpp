// The file migration of Drummetworks as another program on the machine
// folder, for the tests of a stick in two programs' hands:
//   usbwriter_migration_helper MACHINE DISK SOURCE READY GO DELAY_MS
// once started creates the file READY, waits for the file GO, then DELAY_MS
// more, and copies the folder SOURCE
// (a path on the simulated PC) into the root of the lettered volume of disk
// DISK through the migration's own copy run. Prints, one a line: the
// outcome's language key, the host's monotonic clock (ns) at the run's start
// and end, then the lines of what could not be copied. Exits 0 when the run
// ran (whatever its outcome), 2 when it could not start.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "disk/disk_context.h"
#include "mainapp/migrate/migration_copy.h"
#include "mainapp/migrate/migration_state.h"
#include "platform/core/text.h"
#include "platform/storage/mount_manager.h"
#include "platform/storage/volume_table.h"
#include "tests/support/helper_program.h"

namespace {

uint64_t Now() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: usbwriter_migration_helper MACHINE DISK SOURCE READY GO DELAY_MS\n");
    return 2;
  }
  if (!test_support::StartHelperOnMachine(argv[1])) return 2;
  char16_t letter = 0;
  for (auto& v : platform::storage::MountedVolumes())
    if (v.disk_number == std::atoi(argv[2]) && v.letter) letter = v.letter;
  if (!letter) {
    std::fprintf(stderr, "disk %s has no lettered volume\n", argv[2]);
    return 2;
  }
  std::ofstream(argv[4]) << "ready";
  struct stat st {};
  for (int waited = 0; ::stat(argv[5], &st) != 0; ++waited) {
    if (waited == 30000) return 2;
    usleep(1000);
  }
  usleep(static_cast<useconds_t>(std::atoi(argv[6])) * 1000);
  MigrationState = MigrationStateRecord{};
  MigrationProgress = MigrationProgressRecord{};
  DiskContext.ioErrorCount = 0;
  MigrationState.destination = CString(std::u16string(1, letter) + u":\\");
  MigrationItem item;
  item.kind = 1;
  item.path = CString(platform::to_utf16(argv[3]));
  MigrationState.items.push_back(item);
  MigrationState.itemCount = 1;
  const uint64_t start = Now();
  const MigrationOutcome outcome = RunMigrationCopy();
  const uint64_t end = Now();
  std::printf("%s\n%llu\n%llu\n%s", platform::to_utf8(MigrationOutcomeKey(outcome)).c_str(),
              static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
              platform::to_utf8(MigrationState.failedItems.GetString()).c_str());
  return 0;
}
