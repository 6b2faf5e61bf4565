// The program-wide state of a process, made fresh on request.
//
// A program starts once, and its records (the programs' globals, the
// platform's per-process tables) start as they are defined. A test program
// runs many cases in one process; before each it calls MakeProgramStateFresh
// so that no case sees what an earlier one left behind, whatever order the
// cases run in.
//
// Each record says how it is made fresh with one line beside its definition,
// in its own translation unit (so the line is linked whenever the record is):
//
//   CloneSettingsRecord CloneSettings;
//   DRUM_FRESH_STATE(CloneSettings);
//
// copies back the value the record holds right after its definition, which
// is the value the program starts with (several records of one definition
// may be named together). A record that cannot be copied back, or a table
// behind a function, registers its own way:
//
//   DRUM_FRESH_STATE_BY(Storage, [] { ResetMountManager(); });
//
// Programs never call MakeProgramStateFresh; registering costs one entry in a
// list at start-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// Where a record lives. MakeProgramStateFresh goes from the programs down to
// the core, so that a record that still holds a handle or a window is
// dropped before the platform table that the handle or window lives in.
enum class FreshLayer {
  Program,   // the programs' records and those of their shared helpers
  Ui,        // windows, dialogs, resources, the view
  Process,   // stand-in programs, the process context, named objects
  Fs,        // open files, volume drivers
  Storage,   // devices, volumes, the mount manager
  Machine,   // the current simulated PC
  Registry,  // the live registry
  Core,      // the clock, the exit hook
};

// Registers `make_fresh` under `layer`. Safe during static initialisation.
void RegisterFreshState(FreshLayer layer, std::function<void()> make_fresh);

// Runs every registered function, layer by layer from Program down to Core
// (within a layer in the order of registration). Test programs call it
// between cases, while no other thread uses the records.
void MakeProgramStateFresh();

// Registers `record` to be made fresh by copying back the value it holds now.
template <class T>
void RegisterStartValue(FreshLayer layer, T& record) {
  RegisterFreshState(layer, [&record, start = T(record)] { record = start; });
}
template <class T, std::size_t N>
void RegisterStartValue(FreshLayer layer, T (&record)[N]) {
  std::vector<T> start(record, record + N);
  RegisterFreshState(layer, [&record, start = std::move(start)] {
    for (std::size_t i = 0; i < N; ++i) record[i] = start[i];
  });
}
template <class T>
void RegisterStartValue(FreshLayer layer, std::atomic<T>& record) {
  RegisterFreshState(layer, [&record, start = record.load()] { record.store(start); });
}
// An owner starts empty at namespace scope; made fresh, it lets go of what it owns.
template <class T>
void RegisterStartValue(FreshLayer layer, std::unique_ptr<T>& record) {
  RegisterFreshState(layer, [&record] { record.reset(); });
}

template <class... T>
bool RegisterStartValues(FreshLayer layer, T&... records) {
  (RegisterStartValue(layer, records), ...);
  return true;
}

}  // namespace platform

#define DRUM_FRESH_STATE_CONCAT2(a, b) a##b
#define DRUM_FRESH_STATE_CONCAT(a, b) DRUM_FRESH_STATE_CONCAT2(a, b)

// The records named (variables of this translation unit's namespace scope,
// defined just before) are made fresh by copying back the values they have
// here.
#define DRUM_FRESH_STATE(...)                                                           \
  [[maybe_unused]] static const bool DRUM_FRESH_STATE_CONCAT(drum_fresh_state_, __COUNTER__) = \
      ::platform::RegisterStartValues(::platform::FreshLayer::Program, __VA_ARGS__)

// The same for an inline variable defined in a header: registered once
// however many translation units include it.
#define DRUM_FRESH_STATE_INLINE(record)                          \
  [[maybe_unused]] inline const bool drum_fresh_state_##record = \
      ::platform::RegisterStartValues(::platform::FreshLayer::Program, record)

// State made fresh by `...` (a callable) at FreshLayer::`layer`.
#define DRUM_FRESH_STATE_BY(layer, ...)                                                 \
  [[maybe_unused]] static const bool DRUM_FRESH_STATE_CONCAT(drum_fresh_state_, __COUNTER__) = \
      (::platform::RegisterFreshState(::platform::FreshLayer::layer, __VA_ARGS__), true)
