// The basic clone (by files) of a disk of many small files, as a user runs
// it: the whole program against the whole peer, on a source that Debian's
// tools made and filled (sfdisk, mkntfs and ntfs-3g; sfdisk, mkfs.fat and
// mcopy), never this project's writers.
//
//   clone_files_ntfs_N       N small files (512 bytes to 8 KiB, 100 to a
//       folder) on an NTFS partition from 1 MiB to the disk's end, cloned
//       onto an empty disk of the same size;
//   clone_files_fat32_N      the same on FAT32.
//
//   ours:drummetworks   the program run headless (--script): one-click copy
//       from the main dialog (menu 32788), Start, the result, the summary;
//       timed from its start to its exit, less a run that starts the program
//       and quits it (its start-up), measured in the same iteration. The
//       copy is durable when the program says it is complete. The counter
//       cpu_us_per_file is the CPU time (user and system) of the copy run,
//       less the start-up run's, a file.
//   peer:partclone      `sfdisk -d SOURCE | sfdisk DESTINATION` for the
//       table, then `partclone.ntfs -q -f 0 -b -s PARTITION -O DESTINATION
//       -E 1048576` (partclone.fat for FAT32), its progress tick off; it
//       fsyncs its target. Its input is the partition's bytes in a file of
//       their own (partclone takes no offset on its input), copied once.
//
// Before every pass the destination is emptied (all holes) and every image's
// pages are written back and dropped, so both sides read from the device.
// Target: 1.0x the peer. The counts come from DRUM_BENCH_CLONE_FILES (NTFS,
// default "1000,10000"; 100000 takes some minutes to make) and
// DRUM_BENCH_CLONE_FAT_FILES (default "20000"). Needs root and /dev/fuse
// for ntfs-3g; without them (or without partclone) the rows are skipped with
// a message.
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/clone/clone_bench_support.h"
#include "bench/common/bench_support.h"
#include "bench/common/whole_program.h"
#include "tests/support/sparse_copy.h"

#ifndef DRUMMETWORKS_PATH
#define DRUMMETWORKS_PATH ""
#endif

namespace {

constexpr uint64_t kMiB = 1ull << 20;

enum class Kind { Ntfs, Fat32 };

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct CpuClock {
  // User and system time of the children waited for so far, in seconds.
  static double children() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
};

struct FilesPc {
  bench::BenchPc pc;
  Kind kind;
  int files = 0;
  uint64_t disk = 0;
  std::string error;
  std::string partition;  // the peer's input
  std::string startup, copy;  // the program's scripts

  FilesPc(Kind k, int n) : kind(k), files(n) {
    // Room for the files, their records and the folders, and a margin.
    // (FAT32 wants 65,525 clusters of 4 KiB at least.)
    const uint64_t volume =
        std::max<uint64_t>(k == Kind::Ntfs ? 256 : 512, static_cast<uint64_t>(n) * 16 / 1024 + 128) * kMiB;
    disk = volume + 2 * kMiB;
    if (!pc.add_disk(0, disk) || !pc.add_disk(1, disk)) {
      error = pc.error();
      return;
    }
    const char* peer = k == Kind::Ntfs ? "partclone.ntfs" : "partclone.fat";
    if (bench::RunTool({"sh", "-c", std::string("command -v ") + peer}) != 0) {
      error = std::string(peer) + " is not installed (Debian package partclone)";
      return;
    }
    partition = pc.folder() + "/source-partition.img";
    const std::string fill = pc.folder() + "/fill.py";
    std::ofstream(fill) << bench::kSmallFilesScript;
    const std::string sectors = std::to_string(volume / 512);
    std::string make = "set -e; truncate -s " + std::to_string(volume) + " " + Quote(partition) + "; ";
    if (k == Kind::Ntfs) {
      const std::string mount = pc.folder() + "/mnt";
      make += "mkntfs -q -F -f -s 512 -p 2048 -L SOURCE " + Quote(partition) + " >/dev/null; mkdir -p " + Quote(mount) +
              "; ntfs-3g " + Quote(partition) + " " + Quote(mount) + "; python3 " + Quote(fill) + " " + Quote(mount) +
              " " + std::to_string(n) + " || { umount " + Quote(mount) + "; exit 1; }; umount " + Quote(mount) + "; ";
    } else {
      const std::string tree = pc.folder() + "/tree";
      make += "mkfs.fat -F 32 -s 8 -S 512 -n SOURCE -h 2048 " + Quote(partition) + " >/dev/null; mkdir -p " +
              Quote(tree) + "; python3 " + Quote(fill) + " " + Quote(tree) + " " + std::to_string(n) +
              "; MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(partition) + " " + Quote(tree) + "/* ::/; rm -rf " +
              Quote(tree) + "; ";
    }
    make += "echo 'start=2048, size=" + sectors + ", type=" + (k == Kind::Ntfs ? "7" : "c") +
            ", bootable' | sfdisk -q --label dos " + Quote(pc.image(0)) + "; dd if=" + Quote(partition) + " of=" +
            Quote(pc.image(0)) + " bs=1M seek=1 conv=notrunc,sparse status=none";
    if (bench::RunTool({"sh", "-c", make}) != 0) {
      error = "the source could not be made (sfdisk, mkntfs/ntfs-3g or mkfs.fat/mcopy; ntfs-3g needs root and /dev/fuse)";
      return;
    }
    startup = pc.folder() + "/startup.script";
    copy = pc.folder() + "/copy.script";
    std::ofstream(startup) << "expect dialog 102\nmenu 32775\n";
    std::ofstream(copy) << "expect dialog 102\nmenu 32788\nexpect dialog 191\nclick 1011\nanswer ok\n"
                           "expect dialog 138\nexpect text 1024 \"Completed\"\nkey escape\nexpect dialog 102\n"
                           "menu 32775\n";
  }

  // The destination emptied and every image's pages dropped.
  bool ready(benchmark::State& state) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return false;
    }
    std::string why;
    const std::string destination = pc.image(1);
    if (bench::RunTool({"sh", "-c", "truncate -s 0 " + Quote(destination) + " && truncate -s " + std::to_string(disk) +
                                        " " + Quote(destination)}) != 0) {
      state.SkipWithError("the destination could not be emptied");
      return false;
    }
    for (const std::string& file : {pc.image(0), destination, partition})
      if (!bench::SettleFile(file, bench::CacheState::Cold, &why)) {
        state.SkipWithError(why.c_str());
        return false;
      }
    return true;
  }
};

// Every work's disks, made on first use and kept: the runs of all the works
// are interleaved.
FilesPc& PcFor(Kind kind, int files) {
  static auto* made = [] {
    auto* pcs = new std::vector<std::unique_ptr<FilesPc>>;
    bench::DestroyAtFinish([pcs] { pcs->clear(); });
    return pcs;
  }();
  for (auto& pc : *made)
    if (pc->kind == kind && pc->files == files) return *pc;
  made->push_back(std::make_unique<FilesPc>(kind, files));
  return *made->back();
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One headless run of the program; false (with `why`) when it failed.
bool RunProgram(FilesPc& d, const std::string& script, double* seconds, double* cpu, std::string* why) {
  const double cpu_before = CpuClock::children();
  const auto start = std::chrono::steady_clock::now();
  const int status = bench::RunTool({DRUMMETWORKS_PATH, "--machine", d.pc.folder(), "--ui", "headless", "--script",
                                     script, "--log", d.pc.folder() + "/run.log"});
  *seconds = Seconds(start);
  *cpu = CpuClock::children() - cpu_before;
  if (status != 0) *why = "drummetworks failed on " + script + " (see " + d.pc.folder() + "/run.log)";
  return status == 0;
}

void Ours(benchmark::State& state, Kind kind, int files) {
  if (!*DRUMMETWORKS_PATH) {
    state.SkipWithError("built without the drummetworks program");
    return;
  }
  FilesPc& d = PcFor(kind, files);
  double cpu_total = 0;
  for (auto _ : state) {
    std::string why;
    double base = 0, base_cpu = 0, whole = 0, whole_cpu = 0;
    if (!d.ready(state)) break;
    if (!RunProgram(d, d.startup, &base, &base_cpu, &why) || !d.ready(state) ||
        !RunProgram(d, d.copy, &whole, &whole_cpu, &why)) {
      if (!why.empty()) state.SkipWithError(why.c_str());
      break;
    }
    cpu_total += std::max(whole_cpu - base_cpu, 0.0);
    state.SetIterationTime(std::max(whole - base, 1e-6));
  }
  bench::SetFileRate(state, static_cast<uint64_t>(files));
  if (state.iterations())
    state.counters["cpu_us_per_file"] = cpu_total / static_cast<double>(state.iterations()) / files * 1e6;
}

void Peer(benchmark::State& state, Kind kind, int files) {
  FilesPc& d = PcFor(kind, files);
  const std::string tool = kind == Kind::Ntfs ? "partclone.ntfs" : "partclone.fat";
  for (auto _ : state) {
    if (!d.ready(state)) break;
    const auto start = std::chrono::steady_clock::now();
    int status = bench::RunTool({"sh", "-c", "sfdisk -q -d " + Quote(d.pc.image(0)) +
                                                 " | sfdisk -q --no-reread --no-tell-kernel " + Quote(d.pc.image(1))});
    if (status == 0)
      status = bench::RunTool({tool, "-q", "-f", "0", "-b", "-s", d.partition, "-O", d.pc.image(1), "-E",
                               std::to_string(clone_bench::kVolumeStart)});
    const double seconds = Seconds(start);
    if (status != 0) {
      state.SkipWithError(("sfdisk or " + tool + " failed").c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  bench::SetFileRate(state, static_cast<uint64_t>(files));
}

std::vector<int> Counts(const char* variable, const char* fallback) {
  std::string list = fallback;
  if (const char* s = std::getenv(variable); s && *s) list = s;
  std::vector<int> counts;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ','))
    if (int n = std::atoi(item.c_str()); n > 0) counts.push_back(n);
  return counts;
}

void RegisterWork(Kind kind, int files) {
  const std::string work = std::string(kind == Kind::Ntfs ? "clone_files_ntfs_" : "clone_files_fat32_") +
                           std::to_string(files);
  const std::string tool = kind == Kind::Ntfs ? "partclone.ntfs" : "partclone.fat";
  bench::RegisterManualTime(work, "peer:partclone", [=](benchmark::State& s) { Peer(s, kind, files); })
      ->Iterations(1)->Repetitions(3);
  bench::RegisterManualTime(work, "ours:drummetworks", [=](benchmark::State& s) { Ours(s, kind, files); })
      ->Iterations(1)->Repetitions(3);
  bench::SetTargetVsPeer(work, 1.0);
  bench::SetPeerCommand(work, "peer:partclone",
                        "sfdisk -q -d SOURCE | sfdisk -q --no-reread --no-tell-kernel DESTINATION && " + tool +
                            " -q -f 0 -b -s SOURCE-PARTITION -O DESTINATION -E " +
                            std::to_string(clone_bench::kVolumeStart));
}

}  // namespace

int main(int argc, char** argv) {
  for (int n : Counts("DRUM_BENCH_CLONE_FILES", "1000,10000")) RegisterWork(Kind::Ntfs, n);
  for (int n : Counts("DRUM_BENCH_CLONE_FAT_FILES", "20000")) RegisterWork(Kind::Fat32, n);
  bench::InterleaveRunsByDefault();
  return bench::Main(argc, argv);
}
