/*
 * Holds the process-wide records of one clone run and turns their error counters into a verdict
 * and a message. CloneRunHadErrors and CloneRunErrorsText read the same seven values: three verify
 * counters, the I/O error count, the skipped-item count, the second verify counter and the repair
 * flag. So any run that is flagged as failed also has that cause named in its text.
 */
#include "mainapp/records/clone_run_state.h"

#include "disk/disk_context.h"
#include "mainapp/records/clone_counters.h"
#include "platform/core/fresh_state.h"
#include "program_support/language_table.h"

CloneRunStateRecord CloneRunState;
CloneCountersRecord CloneCounters;
DRUM_FRESH_STATE(CloneRunState, CloneCounters);

bool CloneRunHadErrors() {
  return CloneRunState.verifyMismatchCount != 0 || CloneRunState.verifyDifferingFiles != 0 ||
         CloneRunState.verifyUncomparedFiles != 0 || DiskContext.ioErrorCount != 0 ||
         CloneRunState.skippedItemCount != 0 || CloneRunState.offlineRepairFailed != 0 ||
         CloneCounters.verifySecondCount != 0;
}

CString CloneRunErrorsText() {
  CString list;
  auto add = [&](const char16_t* key, int32_t count) {
    // A zero count adds nothing. With 3 I/O errors and 2 skipped items, the list is the I/O part,
    // then ", ", then the skipped part.
    if (count == 0) return;
    CString part;
    part.Format(LookupString(key).GetString(), count);
    if (!list.IsEmpty()) list += u", ";
    list += part;
  };
  add(u"IDS_ErrorsIo", DiskContext.ioErrorCount);
  add(u"IDS_ErrorsVerifyBlocks", CloneRunState.verifyMismatchCount);
  add(u"IDS_ErrorsVerifyUnread", CloneCounters.verifySecondCount);
  add(u"IDS_ErrorsFilesDiffer", CloneRunState.verifyDifferingFiles);
  add(u"IDS_ErrorsFilesUncompared", CloneRunState.verifyUncomparedFiles);
  add(u"IDS_ErrorsSkipped", CloneRunState.skippedItemCount);
  // A failed repair has no count, so its text is appended alone, with the same separator.
  if (CloneRunState.offlineRepairFailed) {
    if (!list.IsEmpty()) list += u", ";
    list += LookupString(u"IDS_ErrorsRepair");
  }
  CString text;
  // The joined list is placed into the run's error message, and the result is the whole result
  // text.
  text.Format(LookupString(u"IDS_CloningOverNamed").GetString(), list.GetString());
  return text;
}
