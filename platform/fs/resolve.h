// Resolving a program's file name to a volume driver and a path on it,
// following junctions and symbolic links along the way.
#pragma once

#include <memory>

#include "platform/fs/path_name.h"
#include "platform/fs/volume_set.h"

namespace platform::fs {

struct Target {
  ParsedName name;
  Location where;
  std::shared_ptr<VolumeDriver> driver;
  // The driver's stat of `where.path`, as resolving it did: its result, and
  // what it found when that is ERROR_SUCCESS. ERROR_INVALID_FUNCTION when
  // nothing was asked (a volume root).
  DWORD stat_result = ERROR_INVALID_FUNCTION;
  FileInfo info;
};

// Links inside the path are always followed (with a hop cap); a link at the
// end of the path only when `follow_last`. Returns a Win32 error.
DWORD ResolveFileName(const char16_t* text, Target* out, bool follow_last = false);

// What the driver says of the resolved path: the stat that resolving it made,
// or a new one where it made none.
DWORD StatTarget(Target& t, FileInfo* info);

}  // namespace platform::fs
