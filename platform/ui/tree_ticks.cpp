// What a tree's state images mean to a script: the program's declaration
// and the driver's next move towards a ticked or unticked item.
#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/headless_driver.h"

namespace platform::ui {

// Replaces both lists. A handle without a tree model (ModelOf gives null) is left as it is.
void SetTreeTickImages(HWND tree, std::vector<UINT> ticked, std::vector<UINT> unticked) {
  if (auto* model = ModelOf<TreeViewModel>(tree)) {
    model->ticked_images = std::move(ticked);
    model->unticked_images = std::move(unticked);
  }
}

// Chooses the driver's next step from the item's current state image, the clicks made so far and
// the image seen before the last click. Done is checked first, even after clicks. A click that
// left the image unchanged fails at once, and otherwise clicking stops at kMaxTreeTickClicks. On
// Click, `error` holds a progress note, not a failure.
TreeTick NextTreeTick(const TreeViewModel& tree, const TreeNode& item, bool want, int clicks, UINT before,
                      std::string& error) {
  // The state image index sits in bits 12 to 15 of the item state, e.g. state 0x2000 gives image
  // 2.
  const UINT image = (item.state & TVIS_STATEIMAGEMASK) >> 12;
  const std::vector<UINT>& goal = want ? tree.ticked_images : tree.unticked_images;
  if (std::find(goal.begin(), goal.end(), image) != goal.end()) return TreeTick::Done;
  const char* wanted = want ? "ticked" : "unticked";
  if (clicks > 0 && image == before) {
    error = "the click on the box changed nothing: it still shows state " + std::to_string(image) + ", not " + wanted;
    return TreeTick::Failed;
  }
  if (clicks >= kMaxTreeTickClicks) {
    error = "the box shows state " + std::to_string(image) + " after " + std::to_string(clicks) + " clicks, not " +
            wanted;
    return TreeTick::Failed;
  }
  error = "waiting for the click on the box to take effect";
  return TreeTick::Click;
}

}  // namespace platform::ui
