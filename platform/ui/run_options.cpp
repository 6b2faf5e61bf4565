/*
 * Reads the user-interface options every program's main takes, and works out how a run goes.
 * ParseRunOptions walks argv once, fills a RunOptions and stops at the first error. effective_mode
 * turns Auto into Headless or View from the script path and HasDisplay. ViewUnavailableReason
 * checks for a display only when View was asked for explicitly, and lets QT_QPA_PLATFORM stand in
 * for one.
 */
#include "platform/ui/run_options.h"

#include <cstdlib>

namespace platform::ui {

// An empty variable counts as unset, so DISPLAY="" gives no display.
bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

// An explicit mode wins even without a display; ViewUnavailableReason reports that case. With
// Auto, a script always means headless.
UiMode RunOptions::effective_mode() const {
  if (mode != UiMode::Auto) return mode;
  if (!script_path.empty()) return UiMode::Headless;
  return HasDisplay() ? UiMode::View : UiMode::Headless;
}

// Only an explicit View is checked, because Auto already falls back to headless through
// effective_mode.
std::string ViewUnavailableReason(const RunOptions& options) {
  if (options.mode != UiMode::View || HasDisplay()) return {};
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return {};
  return "--ui qt needs a display, and there is none (DISPLAY and WAYLAND_DISPLAY are not set): run it on a "
         "desktop, or headless with --ui headless --script FILE";
}

RunOptionsResult ParseRunOptions(int argc, const char* const* argv) {
  RunOptionsResult r;
  // Starts at 1 to skip the program name. A null argv entry is read as an empty argument, which
  // ends up in program_args.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    // Takes the next argument as the option's value and moves i past it. Returns false with
    // r.error set when the option is last or the next entry is null. A value that starts with "--"
    // is still taken, so "--log --ui" logs to a file named --ui.
    auto value = [&](const std::string& name, std::string& out) {
      if (i + 1 >= argc || !argv[i + 1]) {
        r.error = name + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // Everything after "--" goes to the program unchanged, even texts that look like options.
    if (arg == "--") {
      for (++i; i < argc; ++i) r.options.program_args.push_back(argv[i] ? argv[i] : "");
      break;
    }
    // Help only sets a flag and parsing goes on, so a later bad option still fails and ok stays
    // false.
    if (arg == "--help" || arg == "-h") {
      r.help = true;
    } else if (arg == "--ui") {
      std::string mode;
      if (!value(arg, mode)) return r;
      if (mode == "headless") r.options.mode = UiMode::Headless;
      else if (mode == "view" || mode == "qt") r.options.mode = UiMode::View;
      else if (mode == "auto") r.options.mode = UiMode::Auto;
      else {
        r.error = "--ui takes headless, qt (or view) or auto, not '" + mode + "'";
        return r;
      }
    } else if (arg == "--script") {
      if (!value(arg, r.options.script_path)) return r;
    } else if (arg == "--log") {
      if (!value(arg, r.options.log_path)) return r;
    } else if (arg == "--screenshots") {
      if (!value(arg, r.options.screenshots_dir)) return r;
    } else if (arg.rfind("--", 0) == 0) {
      r.error = "unknown option " + arg + " (program arguments go after --)";
      return r;
    } else {
      r.options.program_args.push_back(arg);
    }
  }
  // Checked after the loop, so order does not matter: "--ui qt --script f" and "--script f --ui
  // qt" both fail. With --ui auto, a script is accepted.
  if (r.options.mode == UiMode::View && !r.options.script_path.empty()) {
    r.error = "--script runs headless and cannot go with --ui qt";
    return r;
  }
  r.ok = true;
  return r;
}

const char* const kRunOptionsUsage =
    "  --ui headless|qt|auto  how to run: headless (scripted), qt (windows), auto (qt when a display exists)\n"
    "  --script FILE          run headless, driven by the steps of FILE\n"
    "  --log FILE             where dialogs, message boxes and script steps are logged, in either view\n"
    "                         (without it they are not kept; a failed run still says why on standard error)\n"
    "  --screenshots DIR      where the script's screenshots go (made when missing); without it the\n"
    "                         script's screenshot steps take no pictures\n"
    "  --help                 this text\n"
    "  -- ARGS                the program's own command line, as it stands\n";

}  // namespace platform::ui
