// Small steps the restore tests share on a booted simulated PC.
#pragma once

#include <string>

namespace restore_fixture {

// Flushes what the file API wrote into the volume's image (the volume of
// drive `letter` is dismounted).
void Dismount(char16_t letter);

// Records `folder` as the restore program's installation folder, which the
// boot.ini hand-off's command names.
void SetInstallationFolder(const std::u16string& folder);

}  // namespace restore_fixture
