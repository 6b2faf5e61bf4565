// The basic clone (by files) of a disk of many small files, as a user runs
// it: the whole program against the whole peer, on a source that Debian's
// tools made and filled (sfdisk, mkntfs and ntfs-3g; sfdisk, mkfs.fat and
// mcopy), never this project's writers.
//
//   clone_files_ntfs_N       N small files (512 bytes to 8 KiB, 100 to a
//       folder) on an NTFS partition from 1 MiB to the disk's end, cloned
//       onto an empty disk of the same size;
//   clone_files_fat32_N      the same on FAT32;
//   clone_files_ntfs_smaller_N   the NTFS disk cloned onto an empty disk of
//       half its size, the partition shrunk to fit.
//
//   ours:drummetworks   the program run headless (--script): one-click copy
//       from the main dialog (menu 32788), Start, the result, the summary;
//       timed from its start to its exit, less a run that starts the program
//       and quits it (its start-up), measured in the same iteration. The
//       copy is durable when the program says it is complete. The counter
//       cpu_us_per_file is the CPU time (user and system) of the copy run,
//       less the start-up run's, a file; peak_rss_MiB is the copy run's
//       own peak resident set (its maxrss).
//   peer:partclone      `sfdisk -d SOURCE | sfdisk DESTINATION` for the
//       table, then `partclone.ntfs -q -f 0 -b -s PARTITION -O DESTINATION
//       -E 1048576` (partclone.fat for FAT32), its progress tick off; it
//       fsyncs its target. Its input is the partition's bytes in a file of
//       their own (partclone takes no offset on its input), copied once.
//   peer:ntfsresize+partclone   onto the smaller disk: the table that our
//       program laid out on it (learnt from one run of ours, untimed, made
//       with the source) written with sfdisk, then `ntfsresize -f -f -P -s
//       BYTES` shrinks the source partition to the new partition's size and
//       `partclone.ntfs -q -I -C -f 0 -b` copies it to the new partition's
//       offset: -I as ntfsresize leaves the volume marked for a check, -C as
//       partclone holds the partition's old size (its file's) against the
//       destination, not the volume's.
//       ntfsresize works on the partition in place, as on a user's source
//       disk; a fresh copy of it is laid down before every pass, untimed.
//
// Before every pass the destination is emptied (all holes) and every image's
// pages are written back and dropped, so both sides read from the device.
// Target: 1.0x the peer. The counts come from DRUM_BENCH_CLONE_FILES (NTFS,
// default "1000,10000"; 100000 takes some minutes to make),
// DRUM_BENCH_CLONE_SMALLER_FILES (default "10000") and
// DRUM_BENCH_CLONE_FAT_FILES (default "20000"). Needs root and /dev/fuse
// for ntfs-3g; without them (or without partclone) the rows are skipped with
// a message.
//
// Two summary rows gather the runs of ours on the equal-size NTFS disks:
//   clone_files_ntfs_linearity   the time and the CPU a file at each count
//       (medians), and the time each file adds from one count to the next:
//       linear when neither grows by more than a fifth from count to count,
//       and the CPU at most 100 us a file at every count;
//   clone_files_ntfs_memory      the program's peak resident set at each
//       count: flat when the largest is within 10 % of the smallest.
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

// The destination disk: of the source's size, or of half of it (the
// partition shrunk to fit).
enum class Destination { Equal, Smaller };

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

// What one headless run of the program took.
struct RunMeasure {
  double seconds = 0;
  double cpu = 0;     // user and system time
  long peak_kib = 0;  // its peak resident set
};

struct FilesPc;
bool RunProgram(FilesPc& d, const std::string& script, RunMeasure* measure, std::string* why);

struct FilesPc {
  bench::BenchPc pc;
  Kind kind;
  Destination destination;
  int files = 0;
  uint64_t disk = 0;         // the source disk's size
  uint64_t target_disk = 0;  // the destination's
  std::string error;
  std::string partition;  // the peer's input
  std::string startup, copy;  // the program's scripts
  // Onto the smaller disk: the copy of the partition that ntfsresize
  // shrinks, the table our program laid out (as sfdisk dumps it), and that
  // table's partition in bytes.
  std::string resized, layout;
  uint64_t new_start = 0, new_length = 0;

  FilesPc(Kind k, Destination where, int n) : kind(k), destination(where), files(n) {
    // Room for the files, their records and the folders, and a margin.
    // (FAT32 wants 65,525 clusters of 4 KiB at least.)
    const uint64_t volume =
        std::max<uint64_t>(k == Kind::Ntfs ? 256 : 512, static_cast<uint64_t>(n) * 16 / 1024 + 128) * kMiB;
    disk = volume + 2 * kMiB;
    target_disk = where == Destination::Smaller ? disk / 2 / kMiB * kMiB : disk;
    if (!pc.add_disk(0, disk) || !pc.add_disk(1, target_disk)) {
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
    if (where == Destination::Smaller) learn_layout();
  }

  // The table our program lays out on the smaller disk, which the peer then
  // writes too: one copy run of ours, untimed, then sfdisk's dump of it.
  void learn_layout() {
    resized = pc.folder() + "/resized-partition.img";
    layout = pc.folder() + "/layout.sfdisk";
    if (!*DRUMMETWORKS_PATH) {
      error = "built without the drummetworks program (the smaller disk's layout comes from its run)";
      return;
    }
    RunMeasure m;
    std::string why;
    if (!empty_destination(&why) || !RunProgram(*this, copy, &m, &why)) {
      error = "the smaller disk's layout could not be learnt: " + why;
      return;
    }
    if (bench::RunTool({"sfdisk", "-d", pc.image(1)}, layout) != 0) {
      error = "sfdisk cannot read the table that drummetworks wrote on the smaller disk";
      return;
    }
    std::ifstream dump(layout);
    std::string line;
    while (std::getline(dump, line)) {
      const size_t at = line.find("start=");
      unsigned long long start = 0, size = 0;
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "start= %llu, size= %llu", &start, &size) == 2) {
        new_start = start * 512;
        new_length = size * 512;
        break;
      }
    }
    if (new_length == 0 || new_start + new_length > target_disk || new_length >= disk - clone_bench::kVolumeStart)
      error = "drummetworks left no shrunk partition on the smaller disk (see " + layout + ")";
  }

  // The destination all holes again, of its size.
  bool empty_destination(std::string* why) {
    const std::string destination = pc.image(1);
    if (bench::RunTool({"sh", "-c", "truncate -s 0 " + Quote(destination) + " && truncate -s " +
                                        std::to_string(target_disk) + " " + Quote(destination)}) != 0) {
      *why = "the destination could not be emptied";
      return false;
    }
    return true;
  }

  // The destination emptied, the peer's partition to shrink laid down anew
  // (onto the smaller disk), and every image's pages dropped.
  bool ready(benchmark::State& state, bool peer) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return false;
    }
    std::string why;
    std::vector<std::string> files = {pc.image(0), pc.image(1), partition};
    if (peer && destination == Destination::Smaller) {
      if (!bench::CopySparse(partition, resized, &why)) {
        state.SkipWithError(why.c_str());
        return false;
      }
      files.push_back(resized);
    }
    if (!empty_destination(&why)) {
      state.SkipWithError(why.c_str());
      return false;
    }
    for (const std::string& file : files)
      if (!bench::SettleFile(file, bench::CacheState::Cold, &why)) {
        state.SkipWithError(why.c_str());
        return false;
      }
    return true;
  }
};

// Every work's disks, made on first use and kept: the runs of all the works
// are interleaved.
FilesPc& PcFor(Kind kind, Destination where, int files) {
  static auto* made = [] {
    auto* pcs = new std::vector<std::unique_ptr<FilesPc>>;
    bench::DestroyAtFinish([pcs] { pcs->clear(); });
    return pcs;
  }();
  for (auto& pc : *made)
    if (pc->kind == kind && pc->destination == where && pc->files == files) return *pc;
  made->push_back(std::make_unique<FilesPc>(kind, where, files));
  return *made->back();
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One headless run of the program; false (with `why`) when it failed.
bool RunProgram(FilesPc& d, const std::string& script, RunMeasure* measure, std::string* why) {
  const double cpu_before = CpuClock::children();
  const auto start = std::chrono::steady_clock::now();
  const int status = bench::RunTool({DRUMMETWORKS_PATH, "--machine", d.pc.folder(), "--ui", "headless", "--script",
                                     script, "--log", d.pc.folder() + "/run.log"},
                                    "/dev/null", &measure->peak_kib);
  measure->seconds = Seconds(start);
  measure->cpu = CpuClock::children() - cpu_before;
  if (status != 0) *why = "drummetworks failed on " + script + " (see " + d.pc.folder() + "/run.log)";
  return status == 0;
}

// Ours on the equal-size NTFS disks, run by run, for the summary rows.
struct Sample {
  double us_a_file = 0;
  double cpu_us_a_file = 0;
  double peak_mib = 0;
};

std::map<int, std::vector<Sample>>& Samples() {
  static std::map<int, std::vector<Sample>> samples;
  return samples;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The linearity and memory rows from every run so far, from each count's
// medians. Linear: neither the time a file nor the time each further file
// adds (between one count and the next) grows by more than a fifth from one
// count to the next; a fixed cost only makes the first smaller than the
// second. Flat: the largest count's peak within a tenth of the smallest's.
void UpdateSummaryRows() {
  std::string times, peaks;
  double previous_time = 0, previous_a_file = 0, previous_added = 0, first_peak = 0, last_peak = 0, worst_cpu = 0;
  double a_file_growth = 0, added_growth = 0;
  int first = 0, last = 0;
  for (const auto& [files, samples] : Samples()) {
    std::vector<double> time, cpu, peak;
    for (const Sample& s : samples) {
      time.push_back(s.us_a_file);
      cpu.push_back(s.cpu_us_a_file);
      peak.push_back(s.peak_mib);
    }
    const double a_file = Median(time), c = Median(cpu), p = Median(peak), total = a_file * files;
    char text[200];
    std::snprintf(text, sizeof text, "%s%d files: %.0f us, CPU %.0f us a file", times.empty() ? "" : " | ", files,
                  a_file, c);
    times += text;
    if (first != 0) {
      const double added = (total - previous_time) / (files - last);
      std::snprintf(text, sizeof text, " (%.0f us each added)", added);
      times += text;
      a_file_growth = std::max(a_file_growth, a_file / previous_a_file);
      if (previous_added > 0) added_growth = std::max(added_growth, added / previous_added);
      previous_added = added;
    }
    std::snprintf(text, sizeof text, "%s%d files: %.1f MiB", peaks.empty() ? "" : " | ", files, p);
    peaks += text;
    if (first == 0) {
      first = files;
      first_peak = p;
    }
    last = files;
    previous_time = total;
    previous_a_file = a_file;
    last_peak = p;
    worst_cpu = std::max(worst_cpu, c);
  }
  if (first == 0) return;
  char verdict[240];
  const char* cpu = worst_cpu <= 100 ? "met" : "MISSED";
  if (last != first) {
    const double growth = std::max(a_file_growth, added_growth);
    char added[64] = "";
    if (added_growth > 0) std::snprintf(added, sizeof added, ", each added file %.2fx", added_growth);
    std::snprintf(verdict, sizeof verdict,
                  "linear %s (a file grows %.2fx at most%s, <= 1.20x); CPU %s (<= 100 us a file)",
                  growth <= 1.2 ? "met" : "MISSED", a_file_growth, added, cpu);
  } else {
    std::snprintf(verdict, sizeof verdict, "linear: one count only; CPU %s (<= 100 us a file)", cpu);
  }
  bench::SetSummaryRow("clone_files_ntfs_linearity", "ours:drummetworks", times, verdict);
  if (last != first) {
    const double growth = last_peak / first_peak;
    std::snprintf(verdict, sizeof verdict, "flat %s (%d vs %d files: %.2fx, within 10 %%)",
                  growth <= 1.1 ? "met" : "MISSED", last, first, growth);
  } else {
    std::snprintf(verdict, sizeof verdict, "flat: one count only");
  }
  bench::SetSummaryRow("clone_files_ntfs_memory", "ours:drummetworks", peaks, verdict);
}

void Ours(benchmark::State& state, Kind kind, Destination where, int files) {
  if (!*DRUMMETWORKS_PATH) {
    state.SkipWithError("built without the drummetworks program");
    return;
  }
  FilesPc& d = PcFor(kind, where, files);
  double cpu_total = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    std::string why;
    RunMeasure base, whole;
    if (!d.ready(state, false)) break;
    if (!RunProgram(d, d.startup, &base, &why) || !d.ready(state, false) || !RunProgram(d, d.copy, &whole, &why)) {
      if (!why.empty()) state.SkipWithError(why.c_str());
      break;
    }
    const double seconds = std::max(whole.seconds - base.seconds, 1e-6);
    const double cpu = std::max(whole.cpu - base.cpu, 0.0);
    cpu_total += cpu;
    peak_kib = std::max(peak_kib, whole.peak_kib);
    state.SetIterationTime(seconds);
    if (kind == Kind::Ntfs && where == Destination::Equal) {
      Samples()[files].push_back({seconds / files * 1e6, cpu / files * 1e6, static_cast<double>(whole.peak_kib) / 1024});
      UpdateSummaryRows();
    }
  }
  bench::SetFileRate(state, static_cast<uint64_t>(files));
  if (state.iterations()) {
    state.counters["cpu_us_per_file"] = cpu_total / static_cast<double>(state.iterations()) / files * 1e6;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024;
  }
}

void Peer(benchmark::State& state, Kind kind, Destination where, int files) {
  FilesPc& d = PcFor(kind, where, files);
  const std::string tool = kind == Kind::Ntfs ? "partclone.ntfs" : "partclone.fat";
  for (auto _ : state) {
    if (!d.ready(state, true)) break;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (where == Destination::Equal) {
      status = bench::RunTool({"sh", "-c", "sfdisk -q -d " + Quote(d.pc.image(0)) +
                                               " | sfdisk -q --no-reread --no-tell-kernel " + Quote(d.pc.image(1))});
      if (status == 0)
        status = bench::RunTool({tool, "-q", "-f", "0", "-b", "-s", d.partition, "-O", d.pc.image(1), "-E",
                                 std::to_string(clone_bench::kVolumeStart)});
    } else {
      status = bench::RunTool({"sh", "-c", "sfdisk -q --no-reread --no-tell-kernel " + Quote(d.pc.image(1)) + " < " +
                                               Quote(d.layout)});
      if (status == 0)
        status = bench::RunTool({"ntfsresize", "-f", "-f", "-P", "-s", std::to_string(d.new_length), d.resized});
      if (status == 0)
        status = bench::RunTool({tool, "-q", "-I", "-C", "-f", "0", "-b", "-s", d.resized, "-O", d.pc.image(1), "-E",
                                 std::to_string(d.new_start)});
    }
    const double seconds = Seconds(start);
    if (status != 0) {
      state.SkipWithError(("sfdisk" + std::string(where == Destination::Smaller ? ", ntfsresize" : "") + " or " + tool +
                           " failed")
                              .c_str());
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

void RegisterWork(Kind kind, Destination where, int files) {
  const bool smaller = where == Destination::Smaller;
  const std::string work =
      std::string(kind == Kind::Fat32 ? "clone_files_fat32_" : smaller ? "clone_files_ntfs_smaller_" : "clone_files_ntfs_") +
      std::to_string(files);
  const std::string tool = kind == Kind::Ntfs ? "partclone.ntfs" : "partclone.fat";
  const std::string peer = smaller ? "peer:ntfsresize+partclone" : "peer:partclone";
  bench::RegisterManualTime(work, peer, [=](benchmark::State& s) { Peer(s, kind, where, files); })
      ->Iterations(1)->Repetitions(3);
  bench::RegisterManualTime(work, "ours:drummetworks", [=](benchmark::State& s) { Ours(s, kind, where, files); })
      ->Iterations(1)->Repetitions(3);
  bench::SetTargetVsPeer(work, 1.0);
  if (smaller)
    bench::SetPeerCommand(work, peer,
                          "sfdisk -q --no-reread --no-tell-kernel DESTINATION < OUR-LAYOUT && ntfsresize -f -f -P -s "
                          "NEW-PARTITION-BYTES SOURCE-PARTITION && " + tool +
                              " -q -I -C -f 0 -b -s SOURCE-PARTITION -O DESTINATION -E NEW-PARTITION-OFFSET");
  else
    bench::SetPeerCommand(work, peer,
                          "sfdisk -q -d SOURCE | sfdisk -q --no-reread --no-tell-kernel DESTINATION && " + tool +
                              " -q -f 0 -b -s SOURCE-PARTITION -O DESTINATION -E " +
                              std::to_string(clone_bench::kVolumeStart));
}

}  // namespace

int main(int argc, char** argv) {
  for (int n : Counts("DRUM_BENCH_CLONE_FILES", "1000,10000")) RegisterWork(Kind::Ntfs, Destination::Equal, n);
  for (int n : Counts("DRUM_BENCH_CLONE_SMALLER_FILES", "10000")) RegisterWork(Kind::Ntfs, Destination::Smaller, n);
  for (int n : Counts("DRUM_BENCH_CLONE_FAT_FILES", "20000")) RegisterWork(Kind::Fat32, Destination::Equal, n);
  bench::InterleaveRunsByDefault();
  return bench::Main(argc, argv);
}
