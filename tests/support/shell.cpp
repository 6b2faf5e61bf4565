#include "tests/support/shell.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace test_support {

namespace {

// The program a command line starts, behind any NAME=value assignments:
// a view into the command, so its place is known too.
std::string_view FirstProgram(std::string_view command) {
  size_t at = 0;
  for (;;) {
    at = command.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    const size_t end = std::min(command.find(' ', at), command.size());
    const std::string_view word = command.substr(at, end - at);
    if (word.find('=') == std::string_view::npos) return word;
    at = end;
  }
}

// xorriso (the image maker and reader the tests use as an outside tool)
// now and then dies of a signal on its way out under heavy load, after its
// work is done. Such a run is repeated: the tests judge our code, not the
// tool's exit path. Any other command's crash is reported as it is.
constexpr int kToolRuns = 3;

// By its own handler xorriso catches a crash, prints "UNIX-SIGNAL" and
// exits with status 1, which looks like any refusal. Started with this
// option it keeps the system's handling, so a crash ends it by the signal.
constexpr std::string_view kKeepSystemSignals = " -signal_handling off";

// The command with kKeepSystemSignals put right behind its program's name.
std::string WithSystemSignals(const std::string& command) {
  const std::string_view program = FirstProgram(command);
  const size_t at = static_cast<size_t>(program.data() - command.data()) + program.size();
  return command.substr(0, at) + std::string(kKeepSystemSignals) + command.substr(at);
}

bool DiedOfSignal(int status) {
  return status != -1 && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128));
}

CommandResult RunOnce(const std::string& command, Stderr error_output, int* raw_status) {
  CommandResult result;
  // Like the runners the tests had before: the redirection follows the
  // command, so it covers the last part of a list or pipeline only; callers
  // group a list with { ...; } to cover every part.
  std::string full = command;
  if (error_output == Stderr::Merge) full += " 2>&1";
  if (error_output == Stderr::Drop) full += " 2>/dev/null";
  *raw_status = -1;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  *raw_status = status;
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

CommandResult RunCommand(const std::string& command, Stderr error_output) {
  const bool repeatable = FirstProgram(command) == "xorriso";
  const std::string line = repeatable ? WithSystemSignals(command) : command;
  for (int run = 1;; ++run) {
    int status = -1;
    CommandResult result = RunOnce(line, error_output, &status);
    if (!repeatable || run == kToolRuns || !DiedOfSignal(status)) return result;
  }
}

int Shell(const std::string& command, std::string* out) {
  // A command that sends its standard error to its output itself ("... 2>&1")
  // keeps it: dropping it after that would hide why the command failed.
  const bool merges_itself = command.ends_with("2>&1");
  CommandResult result = RunCommand(command, merges_itself ? Stderr::Keep : Stderr::Drop);
  if (out) *out = std::move(result.output);
  return result.status;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace test_support
