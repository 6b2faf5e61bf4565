/*
 * Keeps the stage tree as nested vectors, with depth_ counting the stages begun and not yet ended.
 * Open walks depth_ levels down the last entry of each level to reach the innermost open stage,
 * which each other method works on.
 */
#include "program_support/job_report.h"

JobStage* JobReport::Open() {
  std::vector<JobStage>* level = &stages_;
  JobStage* open = nullptr;
  // With depth 0 it returns null, so BeginStage adds a top-level stage.
  for (size_t d = 0; d < depth_ && !level->empty(); ++d) {
    open = &level->back();
    level = &open->steps;
  }
  return open;
}

void JobReport::BeginStage(const CString& name) {
  JobStage* parent = Open();
  (parent ? parent->steps : stages_).push_back(JobStage{name, JobStage::Result::Running, {}, {}});
  ++depth_;
}

void JobReport::EndStage(bool succeeded) {
  // An unmatched EndStage does nothing and keeps depth_ from wrapping.
  if (depth_ == 0) return;
  if (JobStage* open = Open()) open->result = succeeded ? JobStage::Result::Done : JobStage::Result::Failed;
  --depth_;
}

void JobReport::SetStageDetail(const CString& detail) {
  if (JobStage* open = depth_ > 0 ? Open() : nullptr) open->detail = detail;
}

JobAnswer AskUser(JobReport* report, const JobQuestion& question) {
  return report ? report->Ask(question) : question.unattended;
}
