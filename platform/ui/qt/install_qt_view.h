// The one call a program's start-up makes into the Qt view, without Qt's
// headers: the view itself (qt_view.h) stays inside the platform's sources.
#pragma once

#include "platform/ui/app_runner.h"

namespace platform::ui::qt {

// Installs the view runner and makes screenshots (the `screenshot` step,
// SaveWindowPicture) render real widgets, also in headless runs.
void InstallQtView(const RunOptions& options);

}  // namespace platform::ui::qt
