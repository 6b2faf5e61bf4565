#include "mainapp/wipe/overwrite_engine.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "mainapp/wipe/deletion_state.h"
#include "mainapp/wipe/wipe_outcome.h"
#include "mainapp/wipe/wipe_random.h"
#include "platform/core/ctime.h"
#include "platform/core/error.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "platform/fs/file_api.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/shell_state.h"

// Scratch: every pass fills what it writes before writing it (the
// unchanged-buffer pass follows a random fill of the whole buffer), so the buffer
// needs no fresh start (a copy of its 2 MiB would cost every program start).
alignas(4096) uint8_t WipeWriteBuffer[kWipeBufferBytes];
uint64_t WipeProgressCount = 0;
CString WipePassText;
DRUM_FRESH_STATE(WipeProgressCount, WipePassText);

namespace {

// Single sectors of the sparse passes; holds one native sector of up to 64 KiB.
constexpr int kSparseBufferBytes = 64 * 1024;
alignas(4096) uint8_t WipeSparseBuffer[kSparseBufferBytes];
// Read-backs of the read-back and verifying passes.
alignas(4096) uint8_t WipeReadBuffer[kWipeBufferBytes];
DRUM_FRESH_STATE(WipeSparseBuffer, WipeReadBuffer);

// The three-byte patterns of Gutmann's table entries 1 to 6.
constexpr uint8_t kThreeBytePatterns[6][3] = {{0x92, 0x49, 0x24}, {0x49, 0x24, 0x92}, {0x24, 0x92, 0x49},
                                              {0x6D, 0xB6, 0xDB}, {0xB6, 0xDB, 0x6D}, {0xDB, 0x6D, 0xB6}};

// The seed of the last random pass, so that the verifying pass can produce
// the same data again and compare it with what the disk holds.
unsigned lastRandomSeed = 0;
// The fill code of the last writing pass: what the verifying pass compares with.
int32_t lastWrittenCode = kPassRandom;
DRUM_FRESH_STATE(lastRandomSeed, lastWrittenCode);
// Progress bar positions are chunks divided by this, to fit 32 bits.
uint64_t progressScale = 1;
DRUM_FRESH_STATE(progressScale);

struct ChunkGeometry {
  uint32_t chunk = 0;       // native sectors of a full chunk
  uint32_t multiplier = 1;  // 512-byte units per native sector
};

ChunkGeometry GeometryOf(PhysicalDiskNumber disk) {
  ChunkGeometry g;
  int32_t m = SectorMultiplierOf(disk);
  g.multiplier = m > 0 ? static_cast<uint32_t>(m) : 1;
  g.chunk = WipeChunkSectors(disk);
  return g;
}

uint64_t ChunksOf(const DiskSelectionRecord& target, uint32_t chunk) {
  if (chunk == 0) return 0;
  return (target.sectorCount + chunk - 1) / chunk;
}

void FillWipeBuffer(uint32_t value, uint32_t bytes, uint32_t sectorBytes) {
  if (value < 256) {
    std::memset(WipeWriteBuffer, static_cast<int>(value), bytes);
    std::memset(WipeSparseBuffer, static_cast<int>(value), sectorBytes <= kSparseBufferBytes ? sectorBytes : 0);
    return;
  }
  uint8_t word[4];
  platform::WriteLe32(word, value);
  for (uint32_t i = 0; i < bytes; ++i) WipeWriteBuffer[i] = word[i % 4];
}

// Fresh pseudo-random data for `bytes` bytes: 15 random bits per 16-bit word,
// from this thread's generator.
void FillRandomBuffer(uint32_t bytes) { ThreadWipeRandom().fill_words(WipeWriteBuffer, bytes / 2); }

// Three-byte pattern `pattern` (1 to 6) repeated over the write buffer's
// first `bytes` bytes.
void FillThreeBytePattern(int pattern, uint32_t bytes) {
  const uint8_t* p = kThreeBytePatterns[pattern - 1];
  for (uint32_t i = 0; i < bytes; ++i) WipeWriteBuffer[i] = p[i % 3];
}

void FillTablePattern(int index, uint32_t bytes, uint32_t sectorBytes) {
  const uint8_t entry = GutmannPatternTable[index];
  if (entry >= 1 && entry <= 6)
    FillThreeBytePattern(entry, bytes);
  else
    FillWipeBuffer(entry, bytes, sectorBytes);
}

// Passes may write (or read back) several whole chunks with one call; the
// unchanged-buffer and sparse passes go a chunk at a time (the
// unchanged-buffer pass writes the buffer's first chunk each time).
bool WritesSpans(int32_t code) {
  return code != kPassUnchanged && code != kPassSparseThird && code != kPassSparseSecond;
}

// Chunks that one call writes: as many whole chunks as the buffer holds,
// fewer where that keeps every request a whole number of 4 KiB pages (65
// tracks of 63 sectors are 4095 sectors; 64 are 4032, 504 pages), so that a
// request that starts on a page boundary ends on one and the next starts on
// one: the device writes whole pages instead of reading and merging a page
// at every request's edge.
uint32_t ChunksPerCall(const ChunkGeometry& g, int32_t code) {
  if (!WritesSpans(code)) return 1;
  const uint32_t chunkBytes = g.chunk * g.multiplier * 512;
  uint32_t perCall = kWipeBufferBytes / chunkBytes;
  const uint32_t step = 4096 / std::gcd(chunkBytes, 4096u);
  if (perCall >= step) perCall -= perCall % step;
  return perCall > 1 ? perCall : 1;
}

constexpr int kWriteAttempts = 5;

enum class WriteResult { Written, Failed, Refused };

// Errors with which a disk turns every write away, not only a bad sector's:
// nothing more can be written, so trying sector by sector would only take time.
bool RefusesEveryWrite(DWORD error) {
  return error == ERROR_WRITE_PROTECT || error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_NOT_READY || error == ERROR_INVALID_HANDLE;
}

// One write of `sectors` native sectors from `data` at `sector` of the
// current disk, tried up to `attempts` times while the disk does not refuse
// writing. Counts nothing.
WriteResult TryWrite(const uint8_t* data, uint64_t sector, const ChunkGeometry& g, uint32_t sectors, int attempts) {
  const HANDLE disk = DiskContext.currentDiskHandle;
  if (disk == nullptr || disk == INVALID_HANDLE_VALUE || !DiskContext.currentDiskOpen) return WriteResult::Refused;
  const uint32_t units = sectors * g.multiplier;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    if (WriteSectorsAt(disk, data, sector * g.multiplier, static_cast<int32_t>(units)) == units * 512)
      return WriteResult::Written;
    if (RefusesEveryWrite(GetLastError())) return WriteResult::Refused;
  }
  return WriteResult::Failed;
}

// A sector that could not be written in this pass.
void CountFailedSectors(uint64_t sectors) {
  WipeOutcome.failedSectorWrites += sectors;
  const uint64_t total = static_cast<uint64_t>(DiskContext.ioErrorCount) + sectors;
  DiskContext.ioErrorCount = static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total);
}

// Writes `sectors` native sectors (one chunk or more) from `data` at
// `sector` and records what reached the disk. Several chunks go in one call;
// when that call fails, the chunks go one by one, each tried five times,
// and a chunk that still fails is narrowed to its sectors, each tried five
// times: only the sectors that cannot be written are left with their old
// bytes, each counted once. False when the disk refused writing altogether
// (the pass cannot go on).
bool WriteTargetChunk(const uint8_t* data, uint64_t sector, const ChunkGeometry& g, uint32_t sectors) {
  if (sectors > g.chunk) {
    switch (TryWrite(data, sector, g, sectors, 1)) {
      case WriteResult::Written: WipeOutcome.MarkWritten(sector, sectors); return true;
      case WriteResult::Refused: return false;
      case WriteResult::Failed: break;
    }
  }
  const size_t sectorBytes = static_cast<size_t>(g.multiplier) * 512;
  for (uint32_t done = 0; done < sectors; done += g.chunk) {
    const uint32_t n = sectors - done < g.chunk ? sectors - done : g.chunk;
    const uint8_t* chunk = data + done * sectorBytes;
    WriteResult result = TryWrite(chunk, sector + done, g, n, kWriteAttempts);
    if (result == WriteResult::Refused) return false;
    if (result == WriteResult::Written) {
      WipeOutcome.MarkWritten(sector + done, n);
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      result = TryWrite(chunk + i * sectorBytes, sector + done + i, g, 1, kWriteAttempts);
      if (result == WriteResult::Refused) return false;
      if (result == WriteResult::Written)
        WipeOutcome.MarkWritten(sector + done + i, 1);
      else
        CountFailedSectors(1);
    }
  }
  return true;
}

// The sparse passes write single sectors; they overwrite no run of the
// target, so only their failures are recorded.
bool WriteSparse(uint64_t sector, const ChunkGeometry& g, uint32_t sectors, uint32_t stride) {
  if (g.multiplier * 512 > static_cast<uint32_t>(kSparseBufferBytes)) return true;
  for (uint32_t p = 0; p < sectors; p += stride) {
    const WriteResult result = TryWrite(WipeSparseBuffer, sector + p, g, 1, kWriteAttempts);
    if (result == WriteResult::Refused) return false;
    if (result == WriteResult::Failed) CountFailedSectors(1);
  }
  return true;
}

// Reads the chunk (or span) back; false when the read failed (already counted).
bool ReadTargetChunk(const DiskSelectionRecord& target, const ChunkGeometry& g, uint32_t sectors) {
  return ReadDiskSectors(WipeReadBuffer, target.cursor, static_cast<int32_t>(sectors * g.multiplier)) == 0;
}

// Sectors of the span at the cursor that do not hold what the write buffer
// holds, each one error. A span whose one read fails is read again chunk by
// chunk, so that a bad chunk costs only its own comparison and the failed
// reads are counted as reading a chunk at a time counts them.
void CountDifferingSectors(const DiskSelectionRecord& target, const ChunkGeometry& g, uint32_t sectors) {
  const uint32_t sectorBytes = g.multiplier * 512;
  uint64_t differing = 0;
  auto compare = [&](uint32_t first, uint32_t count) {
    for (uint32_t at = first * sectorBytes; at < (first + count) * sectorBytes; at += sectorBytes)
      differing += std::memcmp(WipeReadBuffer + at, WipeWriteBuffer + at, sectorBytes) != 0;
  };
  if (ReadTargetChunk(target, g, sectors)) {
    compare(0, sectors);
  } else if (sectors > g.chunk) {
    if (DiskContext.ioErrorCount > 0) --DiskContext.ioErrorCount;  // counted again by the failing chunk's read
    for (uint32_t done = 0; done < sectors; done += g.chunk) {
      const uint32_t n = sectors - done < g.chunk ? sectors - done : g.chunk;
      const size_t offset = static_cast<size_t>(done) * sectorBytes;
      if (ReadDiskSectors(WipeReadBuffer + offset, target.cursor + done, static_cast<int32_t>(n * g.multiplier)) == 0)
        compare(done, n);
    }
  }
  const uint64_t total = static_cast<uint64_t>(DiskContext.ioErrorCount) + differing;
  DiskContext.ioErrorCount = static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total);
}

// Fills the first `bytes` of the buffer for a pass that writes the same bytes
// into every chunk. A code of 512 and up beyond the pattern table is a
// repeated 32-bit value, like the codes below 512.
void FillChunk(int32_t code, uint32_t bytes, uint32_t sectorBytes) {
  if (code == kPassUnchanged) return;
  if (code >= kPassTableFirst && code - kPassTableFirst < kGutmannTableSize)
    FillTablePattern(code - kPassTableFirst, bytes, sectorBytes);
  else
    FillWipeBuffer(static_cast<uint32_t>(code), bytes, sectorBytes);
}

// Fills the first `bytes` of the buffer as a pass that writes the same bytes
// into every chunk writes them: its first chunk filled, and every further
// chunk of the span a copy of it.
void FillSpan(int32_t code, uint32_t bytes, uint32_t chunkBytes, uint32_t sectorBytes) {
  FillChunk(code, bytes < chunkBytes ? bytes : chunkBytes, sectorBytes);
  for (uint32_t at = chunkBytes; at < bytes; at += chunkBytes)
    std::memcpy(WipeWriteBuffer + at, WipeWriteBuffer, bytes - at < chunkBytes ? bytes - at : chunkBytes);
}

// Fills the first `bytes` of the buffer as FillSpan does, unless the pass
// filled at least that much already (`filled`, its bytes so far): a pass
// that writes the same bytes into every span fills the buffer once, for its
// first span (the largest), and the shorter last span takes its start. The
// pass alone writes the buffer while it runs.
void FillSpanOnce(int32_t code, uint32_t bytes, uint32_t chunkBytes, uint32_t sectorBytes, uint32_t& filled) {
  if (bytes <= filled) return;
  FillSpan(code, bytes, chunkBytes, sectorBytes);
  filled = bytes;
}

// Prepares the buffer for `sectors` native sectors at the cursor (a chunk, or
// several for the passes that write spans) and writes them. `filled`: the
// bytes of the buffer that already hold this pass's span fill (0 at the
// pass's start). False when the disk refused writing.
bool FillAndWriteChunk(const DiskSelectionRecord& target, const ChunkGeometry& g, uint32_t sectors, int32_t code,
                       uint32_t& filled) {
  const uint32_t bytes = sectors * g.multiplier * 512;
  const uint32_t sectorBytes = g.multiplier * 512;
  const uint32_t chunkBytes = g.chunk * sectorBytes;
  switch (code) {
    case kPassRandom:
      // Fresh data for every chunk of the span: nothing repeats.
      FillRandomBuffer(bytes);
      return WriteTargetChunk(WipeWriteBuffer, target.cursor, g, sectors);
    case kPassRandomReadBack:
      FillRandomBuffer(bytes);
      for (int round = 0; round < 2; ++round) {
        if (!WriteTargetChunk(WipeWriteBuffer, target.cursor, g, sectors)) return false;
        ReadTargetChunk(target, g, sectors);
      }
      return true;
    case kPassVerify: {
      // What the last writing pass wrote, a span at a time: the data of the
      // last random pass again (the stream goes on across spans whatever
      // their size), the unchanged buffer, or the pass's fill; each sector
      // that holds something else is one error.
      if (lastWrittenCode == kPassRandom || lastWrittenCode == kPassRandomReadBack)
        FillRandomBuffer(bytes);
      else
        FillSpanOnce(lastWrittenCode, bytes, chunkBytes, sectorBytes, filled);
      CountDifferingSectors(target, g, sectors);
      return true;
    }
    case kPassSparseThird:
    case kPassSparseSecond:
      FillWipeBuffer(0, bytes, sectorBytes);
      return WriteSparse(target.cursor, g, sectors, code == kPassSparseThird ? 3 : 2);
    default:
      break;
  }
  // Every chunk of the span holds what the first holds.
  FillSpanOnce(code, bytes, chunkBytes, sectorBytes, filled);
  return WriteTargetChunk(WipeWriteBuffer, target.cursor, g, sectors);
}

void ShowElapsed(JobReport* report) {
  if (report) report->ShowElapsed(CTime::GetCurrentTime().GetTime() - DeleteStartTime);
}

void SetProgress(JobReport* report, uint64_t position) {
  if (report) report->SetProgressPos(static_cast<int32_t>(position / progressScale));
}

void SetProgressRange(JobReport* report, uint64_t total) {
  progressScale = total / 0x7FFFFFFF + 1;
  if (!report) return;
  report->SetProgressRange(static_cast<int32_t>(total / progressScale));
  report->SetProgressPos(0);
}

// A labelled pass: the label, then `middle`, then "  Pass n" when n > 0,
// shown at once.
void Label(JobReport* report, LPCWSTR key, int pass, const CString& middle = CString()) {
  WipePassText = LookupString(key);
  WipePassText += middle;
  if (pass > 0) {
    CString number;
    number.Format(u"  Pass %d", pass);
    WipePassText += number;
  }
  if (report == nullptr) return;
  report->ShowStatus(WipePassText);
  report->Repaint(JobRepaint::Now);
}

// Gutmann's passes: four random, the 27 table patterns, four random; with
// pass texts numbered 1 to 35, or none.
int32_t GutmannPassesOf(JobReport* report, DiskSelectionRecord& target, bool labelled) {
  for (int p = 1; p <= 4; ++p) {
    if (labelled) Label(report, u"IDS_Writingrandom", p);
    if (WritePass(report, target, kPassRandom) < 0) return -1;
  }
  for (int m = 0; m < kGutmannTableSize; ++m) {
    if (labelled) {
      CString entry;
      entry.Format(u"%d", GutmannPatternTable[m]);
      Label(report, u"IDS_Writingpattern", m + 5, entry);
    }
    if (WritePass(report, target, kPassTableFirst + m) < 0) return -1;
  }
  for (int p = 32; p <= 35; ++p) {
    if (labelled) Label(report, u"IDS_Writingrandom", p);
    if (WritePass(report, target, kPassRandom) < 0) return -1;
  }
  return 0;
}

}  // namespace

uint32_t WipeChunkSectors(PhysicalDiskNumber disk) {
  int32_t track = SectorsPerTrackOf(disk);
  if (track < 1) track = 1;
  int32_t m = SectorMultiplierOf(disk);
  if (m < 1) m = 1;
  const int32_t fits = kWipeBufferBytes / (m * 512);
  return static_cast<uint32_t>(track < fits ? track : fits);
}

void SeedRandom() { ThreadWipeRandom().seed(static_cast<uint32_t>(CTime::GetCurrentTime().GetTime())); }

int32_t WritePass(JobReport* report, DiskSelectionRecord& target, int32_t passCode) {
  const ChunkGeometry g = GeometryOf(target.diskNumber);
  // A random pass remembers its seed; the verifying pass replays it.
  if (passCode == kPassRandom || passCode == kPassRandomReadBack) {
    lastRandomSeed = ThreadWipeRandom().next();
    ThreadWipeRandom().seed(lastRandomSeed);
  } else if (passCode == kPassVerify) {
    ThreadWipeRandom().seed(lastRandomSeed);
  }
  if (passCode != kPassVerify) lastWrittenCode = passCode;
  target.cursor = target.startSector;
  if (g.chunk == 0) return 0;
  const uint64_t end = target.startSector + target.sectorCount;
  const uint64_t span = static_cast<uint64_t>(g.chunk) * ChunksPerCall(g, passCode);
  uint32_t filled = 0;
  while (target.cursor < end) {
    // The watcher's messages (the whole thread's without one), then the main
    // dialog's (again the whole thread's when there is none), so that a
    // Cancel click gets through.
    if (report)
      report->Serve();
    else
      PumpMessages(nullptr);
    PumpMessages(ShellState.MainDialogHandle);
    if (DeleteAbortRequested) return 0;
    const uint64_t left = end - target.cursor;
    const uint32_t sectors = static_cast<uint32_t>(left < span ? left : span);
    if (!FillAndWriteChunk(target, g, sectors, passCode, filled)) {
      // The disk turns every write away: the rest of the pass stays as it
      // was, and the bar moves on to the pass's end.
      WipeOutcome.diskRefusedWriting = true;
      CountFailedSectors(end - target.cursor);
      WipeProgressCount += (end - target.cursor + g.chunk - 1) / g.chunk;
      SetProgress(report, WipeProgressCount);
      target.cursor = end;
      ShowElapsed(report);
      return 0;
    }
    WipeProgressCount += (sectors + g.chunk - 1) / g.chunk;
    SetProgress(report, WipeProgressCount);
    target.cursor += sectors;
    ShowElapsed(report);
  }
  // The pass's writes are on the device before the next pass (or the end).
  if (!FlushFileBuffers(DiskContext.currentDiskHandle)) ++DiskContext.ioErrorCount;
  return 0;
}

int32_t RunWipeCode(JobReport* report, DiskSelectionRecord& target, int32_t code) {
  WipeProgressCount = 0;
  WipeOutcome = WipeOutcomeRecord{};
  const WipeMethod* row = WipeCodeRow(code);
  if (row == nullptr) return 0;
  // A whole disk is listed at its geometry's size, whole cylinders only; the
  // sectors past the last cylinder (a GPT's backup copy among them) must be
  // overwritten too.
  if (target.kind == kSelectionWholeDisk && target.startSector == 0) {
    const uint64_t sectorBytes = static_cast<uint64_t>(GeometryOf(target.diskNumber).multiplier) * 512;
    const uint64_t sectors = DeviceLengthBytes(DiskContext.currentDiskHandle) / sectorBytes;
    if (sectors > target.sectorCount) target.sectorCount = sectors;
  }
  const uint64_t chunks = ChunksOf(target, GeometryOf(target.diskNumber).chunk);
  const int passes = row->passCount();
  SetProgressRange(report, chunks * static_cast<uint64_t>(passes));
  // The pass texts of a method of several passes carry their numbers. A pass
  // that fails stops the method; no pass fails today (each returns 0).
  for (int i = 0; i < row->listedPasses(); ++i) {
    const WipeMethodPass& pass = row->passes[i];
    if (pass.labelKey != nullptr) Label(report, pass.labelKey, passes > 1 ? i + 1 : 0);
    if (pass.randomFillFirst) FillRandomBuffer(kWipeBufferBytes);
    if (WritePass(report, target, pass.fill) < 0) return -1;
  }
  if (row->gutmann != GutmannPasses::None)
    return GutmannPassesOf(report, target, row->gutmann == GutmannPasses::Labelled);
  return 0;
}

int32_t RunDeleteMethod(JobReport* report, DiskSelectionRecord& target, int32_t method) {
  return RunWipeCode(report, target, MapDeleteMethod(method));
}
