#include "platform/core/fresh_state.h"

#include <deque>
#include <mutex>

namespace platform {
namespace {

struct Registered {
  FreshLayer layer;
  std::function<void()> make_fresh;
};

// Built during static initialisation, from any translation unit: made on
// first use, and never destroyed.
struct Registry {
  std::mutex mutex;
  std::deque<Registered> entries;  // a push keeps earlier entries in place
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void RegisterFreshState(FreshLayer layer, std::function<void()> make_fresh) {
  std::lock_guard lock(registry().mutex);
  registry().entries.push_back({layer, std::move(make_fresh)});
}

void MakeProgramStateFresh() {
  size_t count;
  {
    std::lock_guard lock(registry().mutex);
    count = registry().entries.size();
  }
  for (int layer = static_cast<int>(FreshLayer::Program); layer <= static_cast<int>(FreshLayer::Core); ++layer)
    for (size_t i = 0; i < count; ++i) {
      const Registered& entry = registry().entries[i];
      if (static_cast<int>(entry.layer) == layer) entry.make_fresh();
    }
}

}  // namespace platform
