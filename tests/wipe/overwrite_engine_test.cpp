// The overwrite engine on simulated disks of 512- and 4096-byte sectors whose
// size is no whole number of tracks: every method on a whole disk and on a
// partition in the middle of a disk, each target checked afterwards by cmp
// and od straight on the image (zeros, 0xFF, random data that holds no
// repeated sector), every byte outside the target unchanged (hashes of the
// image before and after), the progress count, the verifying pass's read-back,
// the narrowing and counting of write failures, and what the engine reports
// to its watcher (read by a recording report, no page).
#include "mainapp/wipe/overwrite_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/fixture_images.h"
#include "mainapp/wipe/deletion_state.h"
#include "mainapp/wipe/wipe_methods.h"
#include "mainapp/wipe/wipe_outcome.h"
#include "platform/core/ctime.h"
#include "platform/core/text.h"
#include "program_support/job_report.h"
#include "program_support/language_table.h"
#include "tests/support/build_folders.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Shell;
using disk_fixture::SimulatedPc;

constexpr uint64_t kDiskBytes = 16ull << 20;

std::string Num(uint64_t n) { return std::to_string(n); }

class WipeDisk {
 public:
  explicit WipeDisk(uint32_t sectorSize, const std::string& extraIni = "") : ss(sectorSize) {
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 8ull << 20, .sectorSize = ss});
    pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = kDiskBytes, .sectorSize = ss});
    pc.WriteBytes(1, 0, disk_fixture::Pattern(kDiskBytes, 77));
    if (!extraIni.empty()) pc.SetIni("disk 1", extraIni.substr(0, extraIni.find('=')),
                                     extraIni.substr(extraIni.find('=') + 1));
    pc.Boot();
  }

  // Opens disk 1 as the run does and targets [start, start + count) native sectors.
  DiskSelectionRecord Target(uint64_t start, uint64_t count) {
    ReadDiskGeometry(PhysicalDiskNumber{1});
    OpenDiskReadWrite(PhysicalDiskNumber{1});
    DiskSelectionRecord t{};
    t.diskNumber = PhysicalDiskNumber{1};
    t.kind = start == 0 && count * ss == kDiskBytes ? kSelectionWholeDisk : kSelectionPartition;
    t.startSector = start;
    t.sectorCount = count;
    return t;
  }

  // sha256 of `bytes` bytes of the image from byte `offset`.
  std::string Hash(uint64_t offset, uint64_t bytes) {
    std::string out;
    Shell("tail -c +" + Num(offset + 1) + " '" + pc.Image(1) + "' | head -c " + Num(bytes) + " | sha256sum", &out);
    return out;
  }
  // sha256 of the whole image but `bytes` bytes from byte `offset`.
  std::string HashOutside(uint64_t offset, uint64_t bytes) {
    std::string out;
    const std::string image = "'" + pc.Image(1) + "'";
    Shell("{ head -c " + Num(offset) + " " + image + "; tail -c +" + Num(offset + bytes + 1) + " " + image +
              "; } | sha256sum",
          &out);
    return out;
  }
  // cmp of the image range against a file of the same bytes.
  bool Equals(uint64_t offset, uint64_t bytes, const std::string& source) {
    return Shell("cmp -i " + Num(offset) + ":0 -n " + Num(bytes) + " '" + pc.Image(1) + "' " + source) == 0;
  }
  // Sectors of the range whose contents occur more than once (od, sort, uniq).
  int RepeatedSectors(uint64_t offset, uint64_t bytes) {
    std::string out;
    Shell("tail -c +" + Num(offset + 1) + " '" + pc.Image(1) + "' | head -c " + Num(bytes) + " | od -An -v -tx1 -w" +
              Num(ss) + " | sort | uniq -d | wc -l",
          &out);
    return std::stoi(out);
  }
  // od's hex dump of each `piece`-byte piece of `bytes` bytes of the image
  // from byte `offset` (the last piece may be shorter), one line a piece.
  std::vector<std::string> PieceDumps(uint64_t offset, uint64_t bytes, uint64_t piece) {
    std::string out;
    Shell("tail -c +" + Num(offset + 1) + " '" + pc.Image(1) + "' | head -c " + Num(bytes) + " | od -An -v -tx1 -w" +
              Num(piece),
          &out);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(out.substr(at, end - at));
    return lines;
  }
  bool AllZeroOrFf(uint64_t offset, uint64_t bytes, const char* byte) {
    std::string out;
    Shell("tail -c +" + Num(offset + 1) + " '" + pc.Image(1) + "' | head -c " + Num(bytes) + " | od -An -v -tx1 | tr -s ' \\n' '\\n\\n' | grep -v '^$' | sort -u",
          &out);
    return out == std::string(byte) + "\n";
  }

  SimulatedPc pc;
  uint32_t ss;
};

enum class Where { WholeDisk, MiddlePartition };

class MethodBytesTest : public ::testing::TestWithParam<std::tuple<uint32_t, Where, int>> {};

TEST_P(MethodBytesTest, WritesExactlyTheTargetWithTheMethodsBytes) {
  const auto [ss, where, method] = GetParam();
  WipeDisk disk(ss);
  const uint64_t sectors = kDiskBytes / ss;
  // The partition starts at 3 MiB and its length is no whole number of tracks.
  const uint64_t start = where == Where::WholeDisk ? 0 : (3ull << 20) / ss;
  const uint64_t count = where == Where::WholeDisk ? sectors : (5ull << 20) / ss + 5;
  const uint64_t first = start * ss, bytes = count * ss;
  const std::string before = disk.Hash(0, first), after = disk.Hash(first + bytes, kDiskBytes);
  DiskSelectionRecord target = disk.Target(start, count);
  const uint32_t chunk = WipeChunkSectors(PhysicalDiskNumber{1});
  ASSERT_EQ(chunk, 63u);
  ASSERT_NE(count % chunk, 0u) << "the fixture must leave a short last chunk";

  EXPECT_EQ(RunDeleteMethod(nullptr, target, method), 0);
  CloseCurrentDisk();

  const uint64_t passes[] = {1, 1, 3, 4};
  EXPECT_EQ(WipeProgressCount, passes[method] * ((count + chunk - 1) / chunk));
  // No language is loaded: the pass text is its key; a method of several
  // passes numbers them.
  const char16_t* lastPassText[] = {u"IDS_Writing0x00", u"IDS_Writingrandom", u"IDS_Writing0x00  Pass 3",
                                    u"IDS_Verifying  Pass 4"};
  EXPECT_EQ(WipePassText, CString(lastPassText[method]));
  EXPECT_EQ(DiskContext.ioErrorCount, 0);
  EXPECT_EQ(target.cursor, start + count);
  if (method == 0 || method == 2) {
    EXPECT_TRUE(disk.Equals(first, bytes, "/dev/zero"));
  } else {
    // Random data: no zero sector, no sector twice, bit 15 of each word clear.
    EXPECT_FALSE(disk.Equals(first, bytes, "/dev/zero"));
    EXPECT_EQ(disk.RepeatedSectors(first, bytes), 0);
    auto last = disk.pc.ReadBytes(1, first + bytes - ss, ss);
    for (uint32_t i = 1; i < ss; i += 2) ASSERT_EQ(last[i] & 0x80, 0) << i;
  }
  EXPECT_EQ(disk.Hash(0, first), before);
  EXPECT_EQ(disk.Hash(first + bytes, kDiskBytes), after);
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodBytesTest,
                         ::testing::Combine(::testing::Values(512u, 4096u),
                                            ::testing::Values(Where::WholeDisk, Where::MiddlePartition),
                                            ::testing::Values(0, 1, 2, 3)));

class EnginePassTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EnginePassTest, OnesPassFillsEveryByteOfAPartitionSmallerThanAChunk) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss);
  DiskSelectionRecord target = disk.Target(100, 10);
  const std::string outside = disk.Hash(0, 100 * ss) + disk.Hash(110 * ss, kDiskBytes);
  WipeProgressCount = 0;
  EXPECT_EQ(WritePass(nullptr, target, 255), 0);
  CloseCurrentDisk();
  EXPECT_EQ(WipeProgressCount, 1u);
  EXPECT_TRUE(disk.AllZeroOrFf(100 * ss, 10 * ss, "ff"));
  EXPECT_EQ(disk.Hash(0, 100 * ss) + disk.Hash(110 * ss, kDiskBytes), outside);
}

TEST_P(EnginePassTest, VerifyingPassCountsSectorsThatDoNotHoldTheRandomData) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss);
  DiskSelectionRecord target = disk.Target(0, 1000);
  SeedRandom();
  WritePass(nullptr, target, kPassRandom);
  WritePass(nullptr, target, kPassVerify);
  EXPECT_EQ(DiskContext.ioErrorCount, 0);
  // Three sectors changed behind the engine's back, two of them in one
  // chunk: the read-back finds each. One native sector of junk each (4096
  // bytes on a 4K disk).
  std::vector<uint8_t> junk(ss, 0);
  junk[0] = 1, junk[1] = 2, junk[2] = 3;
  WriteDiskSectors(junk.data(), 5, 1);
  WriteDiskSectors(junk.data(), 6, 1);
  WriteDiskSectors(junk.data(), 700, 1);
  WritePass(nullptr, target, kPassVerify);
  EXPECT_EQ(DiskContext.ioErrorCount, 3);
  CloseCurrentDisk();
}

// The verifying pass reads many chunks at once; one unreadable sector among
// them costs only its own chunk: the other chunks of that read are still
// compared (the two changed sectors are found), and the failed reads count
// as reading a chunk at a time counts them (one, the unreadable chunk's).
TEST_P(EnginePassTest, VerifyingPassComparesTheChunksAroundAnUnreadableOne) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss, "unreadable=700");
  DiskSelectionRecord target = disk.Target(0, 1000);
  SeedRandom();
  WritePass(nullptr, target, kPassRandom);
  std::vector<uint8_t> junk(ss, 0);
  junk[0] = 9;
  WriteDiskSectors(junk.data(), 5, 1);
  WriteDiskSectors(junk.data(), 999, 1);
  DiskContext.ioErrorCount = 0;
  WritePass(nullptr, target, kPassVerify);
  EXPECT_EQ(DiskContext.ioErrorCount, 3);
  CloseCurrentDisk();
}

// Failing sectors at every place of a write of several tracks (its first,
// middle and last track, across two tracks, twice in one write, in the short
// last track, a whole track, across two writes): the failed write is narrowed
// to its sectors, so only the failing sectors keep their old bytes (od,
// sector by sector), each counted once as an error and named among the
// unwritten runs; every other sector is zero. Each case has its own region of
// the disk, eight whole tracks and a short one of eight sectors, with its
// failing sectors given relative to the region.
TEST_P(EnginePassTest, FailingSectorsAloneKeepTheirOldBytes) {
  const uint32_t ss = GetParam();
  constexpr uint64_t kRegion = 512;
  const std::vector<std::pair<uint64_t, uint64_t>> cases[] = {
      {{200, 201}}, {{0, 0}}, {{441, 441}}, {{250, 253}}, {{100, 100}, {400, 400}},
      {{505, 511}}, {{500, 506}}, {{126, 188}},
  };
  ASSERT_LE(std::size(cases) * kRegion * ss, kDiskBytes);
  std::string ranges;
  for (size_t k = 0; k < std::size(cases); ++k)
    for (auto [first, last] : cases[k])
      ranges += (ranges.empty() ? "" : ", ") + Num(k * kRegion + first) + "-" + Num(k * kRegion + last);
  WipeDisk disk(ss, "failing_writes=" + ranges);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE("case " + Num(k) + ": failing_writes = " + ranges);
    const uint64_t base = k * kRegion;
    const std::vector<std::string> before = disk.PieceDumps(base * ss, kRegion * ss, ss);
    ASSERT_EQ(before.size(), kRegion);
    const std::string outside = disk.HashOutside(base * ss, kRegion * ss);
    DiskContext.ioErrorCount = 0;
    DiskSelectionRecord target = disk.Target(base, kRegion);
    EXPECT_EQ(RunDeleteMethod(nullptr, target, 0), 0);
    CloseCurrentDisk();
    std::vector<SectorRun> failing;
    uint64_t failingCount = 0;
    for (auto [first, last] : cases[k]) {
      failing.push_back({base + first, last - first + 1});
      failingCount += last - first + 1;
    }
    EXPECT_EQ(DiskContext.ioErrorCount, static_cast<int32_t>(failingCount));
    EXPECT_EQ(UnwrittenSectors(target), failing);
    EXPECT_FALSE(WipeOutcome.diskRefusedWriting);
    EXPECT_EQ(WipeProgressCount, (kRegion + 62) / 63);
    const std::vector<std::string> after = disk.PieceDumps(base * ss, kRegion * ss, ss);
    ASSERT_EQ(after.size(), kRegion);
    for (uint64_t sector = 0; sector < kRegion; ++sector) {
      bool bad = false;
      for (auto [first, last] : cases[k]) bad |= sector >= first && sector <= last;
      if (bad)
        EXPECT_TRUE(after[sector] == before[sector]) << "sector " << sector << " was written";
      else
        EXPECT_EQ(after[sector].find_first_not_of(" 0"), std::string::npos) << "sector " << sector << " is not zero";
    }
    EXPECT_EQ(disk.HashOutside(base * ss, kRegion * ss), outside);
  }
}

// A failing sector fails every pass: the random-random-zero method counts it
// once per pass, and it is still the one sector no pass reached.
TEST_P(EnginePassTest, AFailingSectorIsCountedInEveryPassAndNamedOnce) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss, "failing_writes=300");
  const std::string old = disk.PieceDumps(300ull * ss, ss, ss).at(0);
  DiskSelectionRecord target = disk.Target(0, 630);
  SeedRandom();
  EXPECT_EQ(RunDeleteMethod(nullptr, target, 2), 0);
  CloseCurrentDisk();
  EXPECT_EQ(DiskContext.ioErrorCount, 3);
  EXPECT_EQ(WipeOutcome.failedSectorWrites, 3u);
  EXPECT_EQ(UnwrittenSectors(target), (std::vector<SectorRun>{{300, 1}}));
  EXPECT_EQ(disk.PieceDumps(300ull * ss, ss, ss).at(0), old);
  EXPECT_TRUE(disk.Equals(0, 300ull * ss, "/dev/zero"));
  EXPECT_TRUE(disk.Equals(301ull * ss, 329ull * ss, "/dev/zero"));
}

TEST_P(EnginePassTest, AbortLeavesTheTargetUntouchedAndEveryPassEnds) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss);
  DiskSelectionRecord target = disk.Target(0, 500);
  const std::string before = disk.Hash(0, kDiskBytes);
  DeleteAbortRequested = 1;
  EXPECT_EQ(RunDeleteMethod(nullptr, target, 3), 0);
  CloseCurrentDisk();
  DeleteAbortRequested = 0;
  EXPECT_EQ(WipeProgressCount, 0u);
  EXPECT_EQ(WipePassText, CString(LookupString(u"IDS_Verifying")) + u"  Pass 4");
  EXPECT_EQ(disk.Hash(0, kDiskBytes), before);
}

// What the fills write, one pass each over a target smaller than a chunk:
// Gutmann's table entries (bytes and the three-byte patterns) and the
// 32-bit values, those of 512 and up beyond the table too.
TEST_P(EnginePassTest, TableAndWordFillsWriteTheirPatterns) {
  const uint32_t ss = GetParam();
  struct Case {
    int32_t code;
    std::vector<uint8_t> period;
  } cases[] = {
      {kPassTableFirst + 0, {0x55}},
      {kPassTableFirst + 2, {0x92, 0x49, 0x24}},
      {kPassTableFirst + 6, {0x11}},
      {kPassTableFirst + 26, {0xDB, 0x6D, 0xB6}},
      {770, {0x02, 0x03, 0x00, 0x00}},
      {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {kPassTableFirst + 27, {0x1B, 0x02, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    WipeDisk disk(ss);
    DiskSelectionRecord target = disk.Target(100, 10);
    const std::string outside = disk.Hash(0, 100 * ss) + disk.Hash(110 * ss, kDiskBytes);
    EXPECT_EQ(WritePass(nullptr, target, c.code), 0);
    CloseCurrentDisk();
    const auto bytes = disk.pc.ReadBytes(1, 100 * ss, 10 * ss);
    ASSERT_EQ(bytes.size(), 10 * ss);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], c.period[i % c.period.size()]) << i;
    EXPECT_EQ(disk.Hash(0, 100 * ss) + disk.Hash(110 * ss, kDiskBytes), outside);
  }
}

// A pass of one fill over a target of several spans (each write call as many
// chunks as the buffer holds) and a short last one: every span holds the
// fill, whichever pass ran before it, and the verifying pass compares every
// span with it (one sector changed in the last whole span is found).
TEST_P(EnginePassTest, FillsOverManySpansFollowTheirPassAndVerify) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss);
  const uint64_t span = (2016ull << 10) / ss;  // the sectors of one write call
  const uint64_t start = 3, count = 2 * span + span / 2 + 5;
  DiskSelectionRecord target = disk.Target(start, count);
  struct Case {
    int32_t before;
    int32_t code;
    std::vector<uint8_t> period;
  } cases[] = {
      {kPassTableFirst + 0, kPassTableFirst + 2, {0x92, 0x49, 0x24}},
      {kPassTableFirst + 2, 770, {0x02, 0x03, 0x00, 0x00}},
      {770, 0xFF, {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    DiskContext.ioErrorCount = 0;
    EXPECT_EQ(WritePass(nullptr, target, c.before), 0);
    EXPECT_EQ(WritePass(nullptr, target, c.code), 0);
    const auto bytes = disk.pc.ReadBytes(1, start * ss, count * ss);
    ASSERT_EQ(bytes.size(), count * ss);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], c.period[i % c.period.size()]) << i;
    EXPECT_EQ(WritePass(nullptr, target, kPassVerify), 0);
    EXPECT_EQ(DiskContext.ioErrorCount, 0);
    std::vector<uint8_t> junk(ss, 0x5A);
    WriteDiskSectors(junk.data(), start + 2 * span - 1, 1);
    EXPECT_EQ(WritePass(nullptr, target, kPassVerify), 0);
    EXPECT_EQ(DiskContext.ioErrorCount, 1);
  }
  CloseCurrentDisk();
}

// The sparse codes zero only every third or second sector of each chunk;
// the sectors between keep their bytes.
TEST_P(EnginePassTest, SparseCodesWriteEveryThirdOrSecondSectorOfEachChunk) {
  const uint32_t ss = GetParam();
  for (auto [code, stride] : {std::pair{kWipeSparseThird, 3u}, std::pair{kWipeSparseSecond, 2u}}) {
    SCOPED_TRACE(code);
    WipeDisk disk(ss);
    DiskContext.ioErrorCount = 0;  // the case before counted into it
    const auto old = disk.pc.ReadBytes(1, 0, kDiskBytes);
    // Two whole chunks and a short one, from sector 100.
    DiskSelectionRecord target = disk.Target(100, 2 * 63 + 10);
    EXPECT_EQ(RunWipeCode(nullptr, target, code), 0);
    CloseCurrentDisk();
    EXPECT_EQ(WipeProgressCount, 3u);
    EXPECT_EQ(DiskContext.ioErrorCount, 0);
    const auto now = disk.pc.ReadBytes(1, 0, kDiskBytes);
    for (uint64_t sector = 0; sector < kDiskBytes / ss; ++sector) {
      const bool inside = sector >= 100 && sector < 100 + 2 * 63 + 10;
      const bool written = inside && (sector - 100) % 63 % stride == 0;
      const auto at = now.begin() + static_cast<std::ptrdiff_t>(sector * ss);
      if (written)
        ASSERT_TRUE(std::all_of(at, at + ss, [](uint8_t b) { return b == 0; })) << sector;
      else
        ASSERT_TRUE(std::equal(at, at + ss, old.begin() + static_cast<std::ptrdiff_t>(sector * ss))) << sector;
    }
  }
}

// The internal codes no offered method reaches: their pass counts, their
// labels (Gutmann's own only), and the verifying pass of the series codes,
// which compares with the buffer their last pass wrote unchanged.
TEST_P(EnginePassTest, InternalCodesRunTheirPasses) {
  const uint32_t ss = GetParam();
  struct Case {
    int32_t code;
    uint64_t passes;
    const char16_t* lastText;
    const char* bytes;  // what the target holds at the end ("" random)
  } cases[] = {
      {kWipeRandomThenZero, 2, u"", "00"},
      {kWipeSeries7fff, 4, u"", ""},
      {kWipeSeries27ff, 4, u"", ""},
      {kWipeZeroOnesTwice, 4, u"", "ff"},
      {kWipeDodWithWord, 4, u"", ""},
      {kWipeSevenPasses, 7, u"", "aa"},
      {kWipeGutmann, 35, u"IDS_Writingrandom  Pass 35", ""},
      {kWipeDodAndGutmann, 39, u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    WipeDisk disk(ss);
    DiskContext.ioErrorCount = 0;  // the case before counted into it
    WipePassText = CString();  // the case before labelled its passes
    DiskSelectionRecord target = disk.Target(100, 63 + 10);
    const std::string outside = disk.Hash(0, 100 * ss) + disk.Hash(173 * ss, kDiskBytes);
    SeedRandom();
    EXPECT_EQ(RunWipeCode(nullptr, target, c.code), 0);
    CloseCurrentDisk();
    EXPECT_EQ(WipeProgressCount, c.passes * 2);
    EXPECT_EQ(WipePassText, CString(c.lastText));
    EXPECT_EQ(DiskContext.ioErrorCount, 0);
    if (*c.bytes) {
      EXPECT_TRUE(disk.AllZeroOrFf(100 * ss, 73 * ss, c.bytes));
    }
    EXPECT_EQ(disk.Hash(0, 100 * ss) + disk.Hash(173 * ss, kDiskBytes), outside);
  }
  // A code outside 1..14 writes nothing.
  WipeDisk disk(ss);
  const std::string before = disk.Hash(0, kDiskBytes);
  DiskSelectionRecord target = disk.Target(100, 10);
  EXPECT_EQ(RunWipeCode(nullptr, target, 15), 0);
  EXPECT_EQ(RunWipeCode(nullptr, target, 0), 0);
  CloseCurrentDisk();
  EXPECT_EQ(WipeProgressCount, 0u);
  EXPECT_EQ(disk.Hash(0, kDiskBytes), before);
}

// What the engine tells its watcher, read without a page: every event in
// order (the range and the bar's start, each pass's label shown at once,
// then per chunk the messages served, the bar's position and the elapsed
// time), the seconds it gave as elapsed.
class RecordingReport : public JobReport {
 public:
  void ShowStatus(const CString& text) override { events.push_back("status " + platform::to_utf8(text.GetString())); }
  void SetProgressRange(int32_t high) override { events.push_back("range " + std::to_string(high)); }
  void SetProgressPos(int32_t position) override { events.push_back("pos " + std::to_string(position)); }
  void ShowElapsed(int64_t seconds) override {
    events.push_back("elapsed");
    elapsed.push_back(seconds);
  }
  void Serve() override { events.push_back("serve"); }
  void Repaint(JobRepaint how) override { events.push_back(how == JobRepaint::Now ? "repaint now" : "repaint later"); }

  std::vector<std::string> events;
  std::vector<int64_t> elapsed;
};

// The passes a report saw after its range and the bar's start: each pass's
// label (repainted at once), then per write the messages served, the bar's
// position and the elapsed time; the bar's last position of each pass.
// Fails the test on any other order or on a bar that moves back.
struct ReportedPass {
  std::string label;
  int writes = 0;
  int lastPosition = 0;
};
std::vector<ReportedPass> PassesOf(const std::vector<std::string>& events, const std::string& range) {
  std::vector<ReportedPass> passes;
  EXPECT_GE(events.size(), 2u);
  if (events.size() < 2) return passes;
  EXPECT_EQ(events[0], "range " + range);
  EXPECT_EQ(events[1], "pos 0");
  int position = 0;
  for (size_t i = 2; i < events.size();) {
    if (events[i].starts_with("status ")) {
      passes.push_back({events[i].substr(7), 0, position});
      EXPECT_EQ(i + 1 < events.size() ? events[i + 1] : "", "repaint now") << i;
      i += 2;
      continue;
    }
    const bool write = !passes.empty() && i + 2 < events.size() && events[i] == "serve" &&
                       events[i + 1].starts_with("pos ") && events[i + 2] == "elapsed";
    EXPECT_TRUE(write) << "event " << i << ": " << events[i];
    if (!write) return passes;
    const int next = std::stoi(events[i + 1].substr(4));
    EXPECT_GT(next, position) << "event " << i;
    position = next;
    ++passes.back().writes;
    passes.back().lastPosition = position;
    i += 3;
  }
  return passes;
}

TEST_P(EnginePassTest, ReportsPassesProgressAndElapsedTimeWithoutAPage) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss);
  // Two whole chunks and a short one: three chunks a pass, nine for the
  // random-random-zero method.
  DiskSelectionRecord target = disk.Target(100, 2 * 63 + 10);
  DeleteStartTime = CTime::GetCurrentTime().GetTime() - 3600;
  SeedRandom();
  RecordingReport report;
  EXPECT_EQ(RunDeleteMethod(&report, target, 2), 0);
  CloseCurrentDisk();

  const std::vector<ReportedPass> passes = PassesOf(report.events, "9");
  const char* labels[] = {"IDS_Writingrandom  Pass 1", "IDS_Writingrandom  Pass 2", "IDS_Writing0x00  Pass 3"};
  ASSERT_EQ(passes.size(), 3u);
  int writes = 0;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(passes[k].label, labels[k]);
    EXPECT_GE(passes[k].writes, 1) << k;
    EXPECT_EQ(passes[k].lastPosition, 3 * static_cast<int>(k + 1)) << k;
    writes += passes[k].writes;
  }
  // The bar ends full; the elapsed time counts from the run's start.
  EXPECT_EQ(WipeProgressCount, 9u);
  ASSERT_EQ(report.elapsed.size(), static_cast<size_t>(writes));
  for (int64_t seconds : report.elapsed) EXPECT_TRUE(seconds >= 3600 && seconds < 3600 + 600) << seconds;
  EXPECT_TRUE(disk.AllZeroOrFf(100 * ss, (2 * 63 + 10) * ss, "00"));
}

// A run cancelled before its first chunk: each pass still shows its label
// and ends at once; the bar stays at its start and nothing is written.
TEST_P(EnginePassTest, ACancelledRunReportsEveryLabelAndNoProgress) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss);
  DiskSelectionRecord target = disk.Target(0, 500);
  const std::string before = disk.Hash(0, kDiskBytes);
  DeleteAbortRequested = 1;
  RecordingReport report;
  EXPECT_EQ(RunDeleteMethod(&report, target, 3), 0);
  CloseCurrentDisk();
  DeleteAbortRequested = 0;
  const std::vector<std::string> expected = {
      "range 32", "pos 0",
      "status IDS_Writing0x00  Pass 1", "repaint now", "serve",
      "status IDS_Writing0xff  Pass 2", "repaint now", "serve",
      "status IDS_Writingrandom  Pass 3", "repaint now", "serve",
      "status IDS_Verifying  Pass 4", "repaint now", "serve"};
  EXPECT_EQ(report.events, expected);
  EXPECT_EQ(disk.Hash(0, kDiskBytes), before);
}

// Sectors that cannot be written do not stop the bar: the pass is counted
// to its end, chunk by chunk past the failures.
TEST_P(EnginePassTest, FailingSectorsStillBringTheBarToItsEnd) {
  const uint32_t ss = GetParam();
  WipeDisk disk(ss, "failing_writes=70-80");
  DiskSelectionRecord target = disk.Target(0, 2 * 63 + 10);
  RecordingReport report;
  EXPECT_EQ(RunDeleteMethod(&report, target, 0), 0);
  CloseCurrentDisk();
  const std::vector<ReportedPass> passes = PassesOf(report.events, "3");
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].label, "IDS_Writing0x00");
  EXPECT_EQ(passes[0].lastPosition, 3);
  EXPECT_EQ(DiskContext.ioErrorCount, 11);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, EnginePassTest, ::testing::Values(512u, 4096u));

TEST(MapDeleteMethod, OfferedMethodsAndAnythingElse) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 3}, {1, 4}, {2, 9}, {3, 10}, {-1, 3}, {7, 3}, {INT32_MIN, 3}};
  for (auto [method, code] : cases) {
    EXPECT_EQ(MapDeleteMethod(method), code) << method;
    EXPECT_EQ(WipeCodeRow(code), &WipeMethodOf(method)) << method;
  }
  // Every internal code has its row; nothing else has one.
  for (int32_t code = 1; code <= 14; ++code) {
    ASSERT_NE(WipeCodeRow(code), nullptr) << code;
    EXPECT_EQ(WipeCodeRow(code)->code, code);
  }
  for (int32_t code : {0, 15, -1}) EXPECT_EQ(WipeCodeRow(code), nullptr) << code;
}

TEST(WipeMethods, AMethodOutsideTheTableRunsTheFirstRow) {
  for (int32_t method = 0; method < kWipeMethodCount; ++method) EXPECT_EQ(&WipeMethodOf(method), &kWipeMethods[method]);
  for (int32_t method : {-1, kWipeMethodCount, 7, INT32_MIN}) EXPECT_EQ(&WipeMethodOf(method), &kWipeMethods[0]) << method;
  for (int32_t n : {0, kWipeMethodCount + 1, -1}) {
    EXPECT_TRUE(GetAlgoName(n).IsEmpty()) << n;
    EXPECT_TRUE(GetAlgoSmallDesc(n).IsEmpty()) << n;
    EXPECT_TRUE(GetAlgoDesc(n).IsEmpty()) << n;
  }
}

// A row added without its texts would show its keys on the pages and in the
// report: every key a row names is in each language's files.
TEST(WipeMethods, EveryRowsTextsAreInEachLanguageFile) {
  for (const std::string language : {"001", "081"}) {
    // The program reads the language's files together: NNN.txt and every *.NNN.txt.
    std::set<std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(test_support::SourceFolder() + "/resources/lang")) {
      const std::string name = entry.path().filename().string();
      if (name != language + ".txt" && !name.ends_with("." + language + ".txt")) continue;
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) keys.insert(line.substr(0, line.find(':')));
    }
    ASSERT_FALSE(keys.empty()) << language;
    auto has = [&](LPCWSTR key) { return keys.count(platform::to_utf8(key)) == 1; };
    for (int m = 0; m < kWipeMethodCount; ++m) {
      const WipeMethod& row = kWipeMethods[m];
      EXPECT_TRUE(has(row.nameKey) && has(row.summaryKey) && has(row.descriptionKey)) << language << " method " << m;
      ASSERT_GE(row.listedPasses(), 1) << m;
      for (int p = 0; p < row.listedPasses(); ++p) EXPECT_TRUE(has(row.passes[p].labelKey)) << language << " " << m;
    }
    // Gutmann's own pass texts.
    EXPECT_TRUE(has(u"IDS_Writingrandom") && has(u"IDS_Writingpattern")) << language;
  }
}

}  // namespace
