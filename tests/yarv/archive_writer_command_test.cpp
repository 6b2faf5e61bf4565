// The archive writer's command line: --help prints its usage and writes
// nothing (it once wrote an archive into a folder named "--help"), and an
// option where the output folder belongs is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/shell.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ArchiveWriterCommand, HelpPrintsUsageAndAnOptionIsNoFolder) {
  const std::string work = test_support::MakeTempFolder("archive-writer-command");
  struct Case {
    const char* arguments;
    int status;
    const char* output;  // what the run printed holds this
  };
  const Case cases[] = {
      {"--help", 0, "usage: archive_writer OUT_DIR"},
      {"-h", 0, "usage: archive_writer OUT_DIR"},
      {"out --compression zlib --help", 0, "usage: archive_writer OUT_DIR"},
      {"--compression zlib out", 2, "the output folder comes first, not --compression"},
      {"", 2, "no output folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = test_support::RunCommand("cd " + test_support::Quote(work) + " && " + ARCHIVE_WRITER_EXE + " " +
                                              c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(work)) << "the run wrote into the folder it ran in";
  }
  fs::remove_all(work);
}

}  // namespace
