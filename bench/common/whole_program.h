// One of the suite's programs run whole, as a user runs it: headless, driven
// by a script, on a machine folder, timed from its start to its exit less a
// run of the same program that only starts and quits (its start-up), so
// that a row compares the work itself with a whole peer process.
#pragma once

#include <functional>
#include <string>

namespace bench {

struct ProgramTimes {
  double seconds = 0;  // real time, net of the start-up run
  double cpu = 0;      // user and system time, net of the start-up run
};

// Runs `program` (--machine `machine` --ui headless) first with the script
// text `startup`, then with `work`, each written to a file in the machine
// folder; `prepare` runs before each of the two (the state both start from,
// outside the timing) and returns false with `why` when it cannot. False
// with `why` (naming the log) when either run fails.
bool RunNetOfStartup(const std::string& program, const std::string& machine, const std::string& startup,
                     const std::string& work, const std::function<bool(std::string*)>& prepare, ProgramTimes* out,
                     std::string* why);

// The script of a start-up run: the main dialog shown, then Exit.
constexpr const char* kStartAndQuitScript = "expect dialog 102\nmenu 32775\n";

// A text quoted for sh (it holds no single quote: scratch paths).
inline std::string ShellQuote(const std::string& s) { return "'" + s + "'"; }

// A Python script (arguments: a folder, a count) that writes that many small
// files into the folder: 100 to a subfolder, sizes 512 bytes to 8 KiB, no two
// alike. Debian's tools lay it on a volume (ntfs-3g, mcopy).
extern const char* const kSmallFilesScript;

}  // namespace bench
