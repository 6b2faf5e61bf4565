// What of a host file lies in the host's page cache (cachestat(2), else
// mincore(2)): for tests of what a read brought in, and what it did not.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// Writes the file's dirty pages back and drops all its pages from the cache;
// false when the file cannot be opened.
bool DropCachedPages(const std::string& path);

// How many pages of [offset, offset + length) of the file are cached; -1 when
// it cannot look. `offset` must be a multiple of the page size.
long CachedPages(const std::string& path, uint64_t offset, uint64_t length);

}  // namespace test_support
