/*
 * Times one whole program run driven by a script. RunNetOfStartup calls RunOnce twice: first with
 * the start-up script, then with the work script, calling `prepare` before each. RunOnce writes
 * the script text to a file in the machine folder and runs the program headless through RunTool.
 * It measures real time around that call and child CPU time before and after it.
 */
#include "bench/common/whole_program.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "bench/common/bench_support.h"

namespace bench {

// Each file repeats an 8-byte record size/8 times, so it is exactly `size` bytes; for example,
// i=17 gives 512*2 = 1024 bytes in D0000.
const char* const kSmallFilesScript = R"(
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = os.path.join(root, "D%04d" % (i // 100))
    if i % 100 == 0:
        os.mkdir(folder)
    size = 512 * (1 + i % 16)
    with open(os.path.join(folder, "F%06d.DAT" % i), "wb") as f:
        f.write((b"%07d;" % i) * (size // 8))
)";

namespace {

// User and system time of the children waited for so far, in seconds.
double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  // RUSAGE_CHILDREN counts only children already waited for, so a difference taken across RunTool
  // covers just that run.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool RunOnce(const std::string& program, const std::string& machine, const std::string& name,
             const std::string& text, ProgramTimes* times, std::string* why) {
  const std::string script = machine + "/" + name + ".script";
  const std::string log = machine + "/" + name + ".log";
  std::ofstream(script) << text;
  const double cpu = ChildrenCpu();
  const auto start = std::chrono::steady_clock::now();
  const int status = RunTool({program, "--machine", machine, "--ui", "headless", "--script", script, "--log", log});
  times->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times->cpu = ChildrenCpu() - cpu;
  // If there is no '/', rfind gives npos, and npos+1 wraps to 0, so the whole program name is
  // kept.
  if (status != 0) *why = program.substr(program.rfind('/') + 1) + " failed on " + script + " (see " + log + ")";
  return status == 0;
}

}  // namespace

bool RunNetOfStartup(const std::string& program, const std::string& machine, const std::string& startup,
                     const std::string& work, const std::function<bool(std::string*)>& prepare, ProgramTimes* out,
                     std::string* why) {
  if (program.empty()) {
    *why = "built without the program";
    return false;
  }
  ProgramTimes base, whole;
  // The calls short-circuit, so the first failure leaves its message in `why`.
  if (!prepare(why) || !RunOnce(program, machine, "startup", startup, &base, why) || !prepare(why) ||
      !RunOnce(program, machine, "work", work, &whole, why))
    return false;
  // If the start-up run took longer than the work run, the real time is floored at 1e-6 s and the
  // CPU time at 0.
  out->seconds = std::max(whole.seconds - base.seconds, 1e-6);
  out->cpu = std::max(whole.cpu - base.cpu, 0.0);
  return true;
}

}  // namespace bench
