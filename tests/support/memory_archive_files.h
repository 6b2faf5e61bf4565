// Archive files held in memory by path, for the archive reader's small tests
// and its fuzz target (header only: the fuzz target links no test library).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "restore/archive_files.h"

namespace test_support {

class MemoryArchiveFiles : public restore::ArchiveFiles {
 public:
  std::map<std::u16string, std::vector<uint8_t>> files;

  std::unique_ptr<restore::ArchiveFile> open(const std::u16string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return std::make_unique<File>(it->second);
  }

 private:
  class File : public restore::ArchiveFile {
   public:
    explicit File(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int64_t read_at(int64_t offset, uint8_t* buffer, size_t n) override {
      if (offset < 0) return -1;
      if (offset >= size()) return 0;
      const size_t count = std::min(n, bytes_.size() - static_cast<size_t>(offset));
      std::copy_n(bytes_.begin() + offset, count, buffer);
      return static_cast<int64_t>(count);
    }
    int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

   private:
    const std::vector<uint8_t>& bytes_;
  };
};

}  // namespace test_support
