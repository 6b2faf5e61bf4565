// The migration's files are not written through: a run of many small files
// onto the FAT32 volume flushes the destination's image a few times for the
// whole run, not once per file, and nothing written to it is left unflushed
// when the run says what it copied (checked by standing in for the C
// library's flush calls; the copies are read back with mtools). A flush
// that fails is a failure of the run, listed, never "Completed".
#include <gtest/gtest.h>

#include <string>

#include "clone/clone_fixture.h"
#include "disk/disk_context.h"
#include "fixture_migrate_pc.h"
#include "mainapp/migrate/migration_copy.h"
#include "mainapp/migrate/migration_copy_page.h"
#include "mainapp/migrate/migration_state.h"
#include "platform/core/text.h"
#include "program_support/language_table.h"
#include "tests/support/flush_record.h"

namespace {

using clone_fixture::PutFile;
using disk_fixture::Shell;
using migrate_fixture::MigratePc;

constexpr int kFiles = 120;

std::string Content(int n) { return "file " + std::to_string(n) + std::string(static_cast<size_t>(n * 37 % 5000), 'x'); }

class CopyFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Many", nullptr));
    for (int n = 0; n < kFiles; ++n)
      PutFile(u"C:\\Many\\f" + platform::to_utf16(std::to_string(n)) + u".txt", Content(n));
    MigrationState.destination = u"E:\\";
    MigrationItem item;
    item.kind = 1;
    item.path = u"C:\\Many";
    MigrationState.items.push_back(item);
    MigrationState.itemCount = static_cast<int32_t>(MigrationState.items.size()) - 1;
  }
  MigratePc w;
};

TEST_F(CopyFlushTest, FlushesTheDestinationOnceNotPerFileAndBeforeTheRunEnds) {
  flush_record::start(w.pc.Image(2));
  const MigrationOutcome outcome = RunMigrationCopy();
  flush_record::on = false;
  EXPECT_EQ(outcome, MigrationOutcome::Completed) << platform::to_utf8(MigrationEndMessage().GetString());
  EXPECT_EQ(MigrationProgress.filesCopied, kFiles);
  EXPECT_GT(flush_record::writes, kFiles) << "the copy wrote little";
  EXPECT_GE(flush_record::flushes, 1) << "the destination volume is flushed";
  EXPECT_LE(flush_record::flushes, 10) << "a flush per file: " << flush_record::writes << " writes";
  EXPECT_EQ(flush_record::writes_since_flush, 0) << "writes after the last flush";

  const std::string fat = w.Volume(2, "flush-e.img");
  std::string out;
  EXPECT_EQ(Shell("fsck.fat -n " + fat, &out), 0) << out;
  for (int n : {0, 1, 59, kFiles - 1}) {
    Shell("mtype -i " + fat + " '::/Many/f" + std::to_string(n) + ".txt'", &out);
    EXPECT_EQ(out, Content(n)) << "f" << n << ".txt differs on the copy";
  }
}

TEST_F(CopyFlushTest, AFailedFlushIsAListedFailureNeverCompleted) {
  // Only the flush that ends the run's many writes fails.
  flush_record::start(w.pc.Image(2), kFiles);
  const MigrationOutcome outcome = RunMigrationCopy();
  flush_record::on = false;
  EXPECT_NE(outcome, MigrationOutcome::Completed);
  EXPECT_NE(DiskContext.ioErrorCount, 0);
  const std::string message = platform::to_utf8(MigrationEndMessage().GetString());
  EXPECT_NE(message.find(platform::to_utf8(LookupString(u"IDS_MigrateNotFlushed").GetString())), std::string::npos)
      << message;
}

}  // namespace
