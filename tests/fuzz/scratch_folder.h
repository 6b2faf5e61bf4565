// Scratch room for fuzz targets: folders of the run under $TMPDIR (else
// /tmp), named after the target, that go with all they hold when the run
// ends, so that no run leaves anything behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fuzz_support {

namespace detail {

struct Scratch {
  std::vector<std::string> folders;
  // Whatever still holds a folder open lets go first (a machine in it).
  std::vector<std::function<void()>> closers;
};

// Never destroyed: the removal at exit runs after the statics are gone.
inline Scratch& Scratches() {
  static Scratch* scratch = new Scratch;
  return *scratch;
}

inline void RemoveScratchFolders() {
  for (auto& close : Scratches().closers) close();
  std::error_code ignored;
  for (const std::string& folder : Scratches().folders) std::filesystem::remove_all(folder, ignored);
}

}  // namespace detail

// A new folder named after `name`, removed when the run ends; empty when it
// cannot be made.
inline std::string MakeScratchFolder(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + "_XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(detail::RemoveScratchFolders); });
  detail::Scratches().folders.push_back(pattern);
  return pattern;
}

// Runs `close` at the run's end, before the folders go.
inline void CloseBeforeRemoval(std::function<void()> close) { detail::Scratches().closers.push_back(std::move(close)); }

}  // namespace fuzz_support
