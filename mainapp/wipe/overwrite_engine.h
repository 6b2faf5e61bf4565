// The overwrite engine of the secure deletion: overwrites one target (a whole
// disk or one partition, as DiskSelectionRecord describes it) pass by pass in
// chunks of one track, as many chunks per write (or verifying read) as the
// 2 MiB buffer holds,
// on the current disk, flushed once at the end of each pass (a track that
// fails its write leaves no more than that track behind), and reports through
// a JobReport: each pass's label as the status (repainted at once), the
// progress range and position in chunks, and the elapsed time since
// DeleteStartTime. Runs on the user-interface thread and lets messages
// through between writes (the report's watcher serves its own, then the main
// dialog's), which is how a Cancel reaches it.
//
// Units: the target's start and count are native sectors of its disk. Every
// sector of the target is written, the last short chunk too; nothing outside
// it is. A write that fails is narrowed to the sectors that cannot be
// written; each of them (once per pass), each sector a verifying read finds
// different, and each failed read is counted in DiskContext.ioErrorCount,
// and WipeOutcome (wipe_outcome.h) records which sectors no pass reached.
// The engine goes on past bad sectors; a disk that refuses every write
// (write-protected, removed) ends each pass at its first write.
#pragma once

#include <cstdint>

#include "mainapp/records/disk_selection.h"
#include "mainapp/wipe/wipe_methods.h"
#include "platform/core/cstring.h"
#include "program_support/job_report.h"

constexpr int kWipeBufferBytes = 2 * 1024 * 1024;
// The chunk buffer; the clone's track zeroing writes from it too.
extern uint8_t WipeWriteBuffer[kWipeBufferBytes];
// Chunks handled since the method started (the progress bar shows it scaled
// to the bar's 32-bit range).
extern uint64_t WipeProgressCount;
// The label of the current pass.
extern CString WipePassText;

// Seeds the random fills from the current time; the run calls it once.
void SeedRandom();
// Runs every pass of the method's row (wipe_methods.h; a method outside the
// table runs the first) on `target` (its disk must be the current disk,
// opened for writing) and returns 0. `report` may be null: nothing is shown
// and the whole thread's messages are served.
int32_t RunDeleteMethod(JobReport* report, DiskSelectionRecord& target, int32_t method);
// Runs the passes of an internal code's row (for the offered methods through
// RunDeleteMethod); a code outside 1..14 writes nothing. Returns 0.
int32_t RunWipeCode(JobReport* report, DiskSelectionRecord& target, int32_t code);
// One pass over the target with a PassCode (wipe_methods.h); 0, also when
// stopped by DeleteAbortRequested.
int32_t WritePass(JobReport* report, DiskSelectionRecord& target, int32_t passCode);

// The chunk of a target on its disk in native sectors: the disk's sectors per
// track (at least 1), limited to what the chunk buffer holds.
uint32_t WipeChunkSectors(PhysicalDiskNumber disk);
