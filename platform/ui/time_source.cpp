/*
 * Implements both time sources and the process-wide pointer to the installed one. The virtual
 * source keeps its own counter, while the platform-clock source forwards to platform::Clock.
 * time_source() falls back to a function-local PlatformClockTimeSource while nothing is installed.
 */
#include "platform/ui/time_source.h"

#include <atomic>

#include "platform/core/clock.h"

namespace platform::ui {

uint64_t VirtualTimeSource::now_ms() const { return now_; }

// Never moves backwards: an earlier ms is ignored.
void VirtualTimeSource::advance_to(uint64_t ms) {
  if (ms > now_) now_ = ms;
}

uint64_t PlatformClockTimeSource::now_ms() const { return platform::Clock::instance().now_ms(); }

bool PlatformClockTimeSource::is_virtual() const {
  return platform::Clock::instance().mode() == platform::Clock::Mode::Virtual;
}

void PlatformClockTimeSource::advance_to(uint64_t ms) {
  auto& clock = platform::Clock::instance();
  uint64_t now = clock.now_ms();
  if (ms <= now) return;
  uint64_t step = ms - now;
  // One sleep covers at most 0xFFFFFFF0 ms, so a longer gap needs further calls.
  clock.sleep(static_cast<uint32_t>(step > 0xFFFFFFF0u ? 0xFFFFFFF0u : step));
}

namespace {
TimeSource& default_source() {
  static PlatformClockTimeSource source;
  return source;
}
std::atomic<TimeSource*> installed{nullptr};
}  // namespace

TimeSource& time_source() {
  TimeSource* s = installed.load(std::memory_order_acquire);
  return s ? *s : default_source();
}

void set_time_source(TimeSource* source) { installed.store(source, std::memory_order_release); }

}  // namespace platform::ui
