// Another program of the simulated PC, for the snapshot tests:
//   fs_snapshot_helper MACHINE write LETTER NAME TEXT   rewrites file NAME in
//       the root of volume LETTER: with TEXT, repeated to 40,000 bytes
//   fs_snapshot_helper MACHINE raw DISK OFFSET LENGTH BYTE   writes LENGTH
//       bytes of value BYTE at OFFSET of disk DISK through its device
//   fs_snapshot_helper MACHINE raw-tight DISK OFFSET LENGTH BYTE   the same
//       with no descriptor left to open (a process at its limit of open
//       files), so it cannot reach any snapshot's files
//   fs_snapshot_helper MACHINE hold LETTER READY   takes a shadow copy of
//       volume LETTER:, creates the file READY and waits to be killed
//   fs_snapshot_helper MACHINE fill LETTER NAME MIB   writes file NAME of MIB
//       MiB (1 MiB a call, a pattern of the name) and reads it back whole
//   fs_snapshot_helper MACHINE churn LETTER SEED READY   works the volume as a
//       busy program does, from SEED: creates, grows, rewrites, renames and
//       deletes files in the root and in two folders, one file call at a
//       time; creates READY after its first few calls and goes on until it is
//       killed (or 60 s have passed)
// Exits 0 when every call succeeded, else prints what failed (churn prints
// nothing and ignores failures: the volume may be left broken by a kill).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shadow_copy.h"
#include "platform/machine/machine.h"
#include "tests/support/helper_program.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "%s: error %u\n", what.c_str(), GetLastError());
  return 1;
}

std::u16string on_volume(const std::string& letter, const std::string& name) {
  return platform::to_utf16(letter + ":\\" + name);
}

// `size` bytes from `seed`, the same for the same seed.
std::string pattern(uint32_t seed, size_t size) {
  std::mt19937 bytes(seed);
  std::string body(size, '\0');
  for (auto& c : body) c = static_cast<char>('a' + bytes() % 26);
  return body;
}

bool put(const std::u16string& path, const std::string& body, DWORD disposition, LONGLONG at = 0) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  LARGE_INTEGER to;
  to.QuadPart = at;
  bool ok = SetFilePointerEx(h, to, nullptr, at < 0 ? FILE_END : FILE_BEGIN) &&
            WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &done, nullptr) && done == body.size();
  return CloseHandle(h) && ok;
}

int fill(const std::string& letter, const std::string& name, int mib) {
  const std::u16string path = on_volume(letter, name);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + name);
  for (int i = 0; i < mib; ++i) {
    const std::string piece = pattern(static_cast<uint32_t>(i), 1 << 20);
    DWORD done = 0;
    if (!WriteFile(h, piece.data(), static_cast<DWORD>(piece.size()), &done, nullptr) || done != piece.size())
      return fail("write MiB " + std::to_string(i) + " of " + name);
  }
  if (!CloseHandle(h)) return fail("close " + name);
  h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("reopen " + name);
  std::string piece(1 << 20, '\0');
  for (int i = 0; i < mib; ++i) {
    DWORD got = 0;
    if (!ReadFile(h, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) || got != piece.size() ||
        piece != pattern(static_cast<uint32_t>(i), 1 << 20))
      return fail("read back MiB " + std::to_string(i) + " of " + name);
  }
  CloseHandle(h);
  return 0;
}

int churn(const std::string& letter, uint32_t seed, const std::string& ready) {
  std::mt19937 random(seed);
  const char* folders[] = {"", "d1\\", "d1\\d2\\"};
  CreateDirectoryW(on_volume(letter, "d1").c_str(), nullptr);
  CreateDirectoryW(on_volume(letter, "d1\\d2").c_str(), nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
    if (n == 8) std::ofstream(ready) << n;
    const std::string name = std::string(folders[random() % 3]) + "f" + std::to_string(random() % 24) + ".bin";
    const std::u16string path = on_volume(letter, name);
    const size_t size = 1 + random() % (160 * 1024);
    switch (random() % 6) {
      case 0:  // creation, or a whole rewrite
        put(path, pattern(random(), size), CREATE_ALWAYS);
        break;
      case 1:  // growth
        put(path, pattern(random(), size), OPEN_ALWAYS, -1);
        break;
      case 2:  // a rewrite in the middle
        put(path, pattern(random(), 1 + size / 8), OPEN_EXISTING, static_cast<LONGLONG>(random() % 65536));
        break;
      case 3: {  // a rename, into another folder too
        const std::string to = std::string(folders[random() % 3]) + "f" + std::to_string(random() % 24) + ".bin";
        MoveFileExW(path.c_str(), on_volume(letter, to).c_str(), MOVEFILE_REPLACE_EXISTING);
        break;
      }
      case 4:  // a deletion
        DeleteFileW(path.c_str());
        break;
      default:  // a small file with a long name
        put(on_volume(letter, std::string(folders[random() % 3]) + "a rather long file name " +
                                  std::to_string(random() % 40) + ".txt"),
            pattern(random(), 1 + size / 64), CREATE_ALWAYS);
        break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fs_snapshot_helper MACHINE write|raw|hold|fill|churn ...\n");
    return 2;
  }
  if (!test_support::StartHelperOnMachine(argv[1])) return 2;
  std::string mode = argv[2];
  if (mode == "write" && argc == 6) {
    std::u16string path = platform::to_utf16(std::string(argv[3]) + ":\\" + argv[4]);
    std::string body;
    while (body.size() < 40000) body += argv[5];
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("open " + std::string(argv[4]));
    DWORD done = 0;
    if (!WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &done, nullptr) || done != body.size())
      return fail("write");
    if (!CloseHandle(h)) return fail("close");
    return 0;
  }
  if ((mode == "raw" || mode == "raw-tight") && argc == 7) {
    auto machine = platform::machine::CurrentIfOpen();
    auto disk = machine ? machine->disk(std::atoi(argv[3])) : nullptr;
    if (!disk) return fail("disk");
    std::vector<uint8_t> bytes(std::strtoull(argv[5], nullptr, 0), static_cast<uint8_t>(std::atoi(argv[6])));
    if (mode == "raw-tight") {
      // The limit at the highest descriptor open now: no further one opens.
      rlim_t highest = 0;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
      rlimit tight{highest + 1, highest + 1};
      if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return fail("setrlimit");
      while (dup(0) >= 0) {  // and every free number below it taken
      }
    }
    if (!disk->device()->write_at(std::strtoull(argv[4], nullptr, 0), bytes.data(), bytes.size())) return fail("raw write");
    return disk->device()->flush() ? 0 : fail("flush");
  }
  if (mode == "hold" && argc == 5) {
    DWORD e = 0;
    int n = platform::fs::CreateShadowCopy(platform::to_utf16(std::string(argv[3]) + ":"), &e);
    if (n < 0) {
      SetLastError(e);
      return fail("shadow copy");
    }
    std::ofstream(argv[4]) << n;
    for (;;) pause();
  }
  if (mode == "fill" && argc == 6) return fill(argv[3], argv[4], std::atoi(argv[5]));
  if (mode == "churn" && argc == 6) return churn(argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)), argv[5]);
  std::fprintf(stderr, "bad arguments\n");
  return 2;
}
