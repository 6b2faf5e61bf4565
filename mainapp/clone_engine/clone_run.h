// The whole clone run the wizard prepared (RunClone), reported through the
// host that started it: the clone page, or a test's report. Three kinds of
// run, by CloneSettings: sector by sector, a single partition, and the basic
// whole-disk copy (new table, formats, each partition copied by files, boot
// repair).
#pragma once

#include "mainapp/clone_engine/clone_run_inputs.h"
#include "mainapp/records/disk_selection.h"
#include "program_support/job_report.h"
#include "platform/core/cstring.h"

// What the run asks of the one that started it beyond the report: the look
// of a started run, the pre-scan of the destination, and the bar the copy
// stages move. A host without a page does none of it (no pre-scan runs).
class CloneRunHost : public JobReport {
 public:
  // Start was pressed: only the run's Cancel still answers.
  virtual void ShowRunStarted() {}
  // Runs the bad-sector pre-scan of the destination; false when it did not run.
  virtual bool RunPreScan() { return false; }
  // The copy stages move the host's bar from now on.
  virtual void TakeProgress() {}
};

// The run from Start to its result message; false when a run was already
// under way (nothing was done). Every run that started is ended by
// FinishCloneRun, after which the host shows the summary.
bool RunClone(CloneRunHost& host);
// The run is over: the copy lets go of the report, the source's shadow copy
// and the destination disk.
void FinishCloneRun();
// The copy step of the single-partition clone, between the inputs' drive
// texts "X:" and "Y:".
void CopySinglePartition(JobReport* report, const CloneRunInputs& inputs);
// The scan target of the pre-scan: the destination partition in partition
// mode, else the whole destination disk.
DiskSelectionRecord PreCloneScanTarget();
