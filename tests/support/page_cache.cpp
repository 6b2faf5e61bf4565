/*
 * Measures and clears how much of a host file the page cache holds. CachedPages asks cachestat(2)
 * and falls back to mapping the range and asking mincore(2). DropCachedPages writes the data back
 * before dropping.
 */
#include "tests/support/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace test_support {

namespace {

// cachestat(2), Linux 6.5: counts the pages the cache holds, those still
// being read in included (mincore counts only the ones already read).
#if defined(__x86_64__) && !defined(__NR_cachestat)
#define __NR_cachestat 451
#endif

struct CacheStatRange {
  uint64_t off;
  uint64_t len;
};
struct CacheStat {
  uint64_t nr_cache;
  uint64_t nr_dirty;
  uint64_t nr_writeback;
  uint64_t nr_evicted;
  uint64_t nr_recently_evicted;
};

long MincorePages(int fd, uint64_t offset, uint64_t length, long page) {
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (map == MAP_FAILED) return -1;
  // One status byte per page, rounded up: 5000 bytes with 4096-byte pages gives 2 entries.
  std::vector<unsigned char> resident((length + static_cast<uint64_t>(page) - 1) / static_cast<uint64_t>(page));
  long cached = -1;
  if (mincore(map, length, resident.data()) == 0)
    cached = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
  munmap(map, length);
  return cached;
}

}  // namespace

bool DropCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  // Dirty pages are written back first because only clean pages can be dropped; a length of 0
  // reaches to the end of the file.
  const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return dropped;
}

long CachedPages(const std::string& path, uint64_t offset, uint64_t length) {
  const long page = sysconf(_SC_PAGESIZE);
  // mmap takes only page-aligned offsets, so an unaligned offset is refused.
  if (length == 0 || offset % static_cast<uint64_t>(page)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  long cached = -1;
#ifdef __NR_cachestat
  CacheStatRange range{offset, length};
  CacheStat stat{};
  if (::syscall(__NR_cachestat, fd, &range, &stat, 0) == 0) cached = static_cast<long>(stat.nr_cache);
#endif
  // Where cachestat is missing or fails, mincore counts instead.
  if (cached < 0) cached = MincorePages(fd, offset, length, page);
  ::close(fd);
  return cached;
}

}  // namespace test_support
