// The file and folder migration as a user runs it: the whole program against
// whole cp and rsync processes, on NTFS volumes that Debian's tools made and
// filled (mkntfs, ntfs-3g, sfdisk), side by side in one run.
//
//   migrate_files_ntfs_N   N small files (512 bytes to 8 KiB, 100 to a
//       folder) in the folder Tree of an NTFS volume, copied onto an empty
//       NTFS volume of another disk.
//
//   ours:drummetworks  the program run headless (--script): the Files/Folders
//       Migration command, Tree ticked on the source page, D:\ chosen as the
//       destination, Start, the end message; timed from its start to its
//       exit, less a run that only starts the program and quits (its
//       start-up), measured in the same iteration. The run flushes the
//       destination volume before it says it is complete. The counter
//       cpu_us_per_file is its CPU time (user and system), net of the
//       start-up run's, a file.
//   peer:cp_a / peer:rsync_a  the source volume mounted read-only and a
//       fresh copy of the empty destination volume mounted by ntfs-3g, then
//       `cp -a SOURCE/Tree DESTINATION/` (or `rsync -a`), then both
//       unmounted, ntfs-3g waited for and the destination's image synced:
//       the copy ends durable, as ours does.
//
// Our first copy is checked against the source by diff -r between ntfs-3g
// mounts. Before every run the destination is made empty again (a copy of the empty
// volume kept aside) and every image's pages are written back and dropped,
// so every side reads from the device. Target: 1.0x the first peer. The
// count comes from DRUM_BENCH_MIGRATE_FILES (default 10000). Needs root and
// /dev/fuse for ntfs-3g; without them (or without rsync) the rows are
// skipped with a message.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/bench_support.h"
#include "bench/common/whole_program.h"

#ifndef DRUMMETWORKS_PATH
#define DRUMMETWORKS_PATH ""
#endif

namespace {

constexpr uint64_t kMiB = 1ull << 20;

std::string Quote(const std::string& s) { return bench::ShellQuote(s); }

int FileCount() {
  const char* text = std::getenv("DRUM_BENCH_MIGRATE_FILES");
  const int n = text && *text ? std::atoi(text) : 0;
  return n > 0 ? n : 10000;
}

struct MigratePc {
  bench::BenchPc pc;
  int files = FileCount();
  uint64_t volume = 0;
  std::string error;
  std::string source, empty, destination;  // the peers' partition images; the empty volume
  std::string emptyDisk;                   // disk 1 as made, for our runs

  MigratePc() {
    volume = std::max<uint64_t>(256, static_cast<uint64_t>(files) * 16 / 1024 + 128) * kMiB;
    if (!pc.add_disk(0, volume + 2 * kMiB) || !pc.add_disk(1, volume + 2 * kMiB)) {
      error = pc.error();
      return;
    }
    if (bench::RunTool({"sh", "-c", "command -v rsync && command -v ntfs-3g"}) != 0) {
      error = "rsync or ntfs-3g is not installed (Debian packages rsync, ntfs-3g)";
      return;
    }
    source = pc.folder() + "/source-partition.img";
    empty = pc.folder() + "/empty-partition.img";
    destination = pc.folder() + "/destination-partition.img";
    emptyDisk = pc.folder() + "/disk1-empty.img";
    const std::string fill = pc.folder() + "/fill.py";
    const std::string mount = pc.folder() + "/mnt";
    std::ofstream(fill) << bench::kSmallFilesScript;
    const std::string size = std::to_string(volume);
    const std::string table = "echo 'start=2048, size=" + std::to_string(volume / 512) + ", type=7' | sfdisk -q --label dos ";
    const std::string make =
        "set -e; truncate -s " + size + " " + Quote(source) + " " + Quote(empty) + "; mkntfs -q -F -f -s 512 -p 2048 -L SOURCE " +
        Quote(source) + " >/dev/null; mkntfs -q -F -f -s 512 -p 2048 -L DEST " + Quote(empty) +
        " >/dev/null; mkdir -p " + Quote(mount) + "; ntfs-3g " + Quote(source) + " " + Quote(mount) + "; mkdir " + Quote(mount + "/Tree") + " && python3 " +
        Quote(fill) + " " + Quote(mount + "/Tree") + " " + std::to_string(files) + " || { umount " + Quote(mount) +
        "; exit 1; }; umount " + Quote(mount) + "; " + table + Quote(pc.image(0)) + "; " + table +
        Quote(pc.image(1)) + "; dd if=" + Quote(source) + " of=" + Quote(pc.image(0)) +
        " bs=1M seek=1 conv=notrunc,sparse status=none; dd if=" + Quote(empty) + " of=" + Quote(pc.image(1)) +
        " bs=1M seek=1 conv=notrunc,sparse status=none; cp --sparse=always " + Quote(pc.image(1)) + " " +
        Quote(emptyDisk);
    if (bench::RunTool({"sh", "-c", make}) != 0)
      error = "the volumes could not be made (sfdisk, mkntfs, ntfs-3g; ntfs-3g needs root and /dev/fuse)";
  }

  // `fresh` made a copy of `from` again, and `settled` written back and dropped.
  bool ready(const std::string& from, const std::string& fresh, std::vector<std::string> settled, std::string* why) {
    if (!error.empty()) {
      *why = error;
      return false;
    }
    if (bench::RunTool({"cp", "--sparse=always", from, fresh}) != 0) {
      *why = "the empty destination could not be laid down again";
      return false;
    }
    for (const std::string& file : settled)
      if (!bench::SettleFile(file, bench::CacheState::Cold, why)) return false;
    return true;
  }
};

MigratePc& Pc() { return bench::Shared<MigratePc>(); }

// After our first run: the destination volume (taken out of disk 1) holds
// Tree as the source holds it, by diff -r between two ntfs-3g mounts.
bool CopyIsWhole(const MigratePc& d, std::string* why) {
  const std::string copy = Quote(d.pc.folder() + "/copied-partition.img");
  const std::string from = Quote(d.pc.folder() + "/check-source");
  const std::string to = Quote(d.pc.folder() + "/check-copy");
  const std::string check = "set -e; dd if=" + Quote(d.pc.image(1)) + " of=" + copy +
                            " bs=1M skip=1 conv=sparse status=none; mkdir -p " + from + " " + to + "; ntfs-3g -o ro " +
                            Quote(d.source) + " " + from + "; ntfs-3g -o ro " + copy + " " + to + "; s=0; diff -rq " +
                            from + "/Tree " + to + "/Tree >/dev/null || s=1; umount " + from + "; umount " + to +
                            "; rm " + copy + "; exit $s";
  if (bench::RunTool({"sh", "-c", check}) == 0) return true;
  *why = "the migrated Tree differs from the source (diff -r between ntfs-3g mounts)";
  return false;
}

const char* kMigrateScript =
    "expect dialog 102\nmenu 32791\nexpect dialog 205\nexpand 1172 \"Desktop/Computer\"\n"
    "expand 1172 \"Desktop/Computer/SOURCE (C:)\"\ntick 1172 \"Desktop/Computer/SOURCE (C:)/Tree\"\n"
    "click 1026\nchoose \"D:\\\\\"\nclick 1007\nexpect dialog 248\nclick 1011\nanswer ok\nexpect dialog 102\n"
    "menu 32775\n";

void Ours(benchmark::State& state) {
  MigratePc& d = Pc();
  double cpu = 0;
  for (auto _ : state) {
    bench::ProgramTimes times;
    std::string why;
    auto prepare = [&](std::string* w) { return d.ready(d.emptyDisk, d.pc.image(1), {d.pc.image(0), d.pc.image(1)}, w); };
    if (!bench::RunNetOfStartup(DRUMMETWORKS_PATH, d.pc.folder(), bench::kStartAndQuitScript, kMigrateScript, prepare,
                                &times, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    static bool checked = false;
    if (!checked && !CopyIsWhole(d, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    checked = true;
    cpu += times.cpu;
    state.SetIterationTime(times.seconds);
  }
  bench::SetFileRate(state, static_cast<uint64_t>(d.files));
  if (state.iterations())
    state.counters["cpu_us_per_file"] = cpu / static_cast<double>(state.iterations()) / d.files * 1e6;
}

// The peer's whole run: both mounts, the copy, both unmounts, the
// destination's image on the disk.
std::string PeerRun(const MigratePc& d, const std::string& tool) {
  const std::string from = Quote(d.pc.folder() + "/peer-source");
  const std::string to = Quote(d.pc.folder() + "/peer-destination");
  return "set -e; mkdir -p " + from + " " + to + "; ntfs-3g -o ro " + Quote(d.source) + " " + from +
         "; ntfs-3g -o no_detach " + Quote(d.destination) + " " + to + " >/dev/null 2>&1 & pid=$!; until mountpoint -q " +
         to + "; do sleep 0.01; done; " + tool + " " + from + "/Tree " + to + "/; umount " + from + "; umount " + to +
         "; wait $pid; sync " + Quote(d.destination);
}

void Peer(benchmark::State& state, const std::string& tool) {
  MigratePc& d = Pc();
  for (auto _ : state) {
    std::string why;
    if (!d.ready(d.empty, d.destination, {d.source, d.destination}, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = bench::RunTool({"sh", "-c", PeerRun(d, tool)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError((tool + " between the ntfs-3g mounts failed").c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  bench::SetFileRate(state, static_cast<uint64_t>(d.files));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = "migrate_files_ntfs_" + std::to_string(FileCount());
  bench::RegisterManualTime(work, "peer:cp_a", [](benchmark::State& s) { Peer(s, "cp -a"); })
      ->Iterations(1)->Repetitions(3);
  bench::RegisterManualTime(work, "peer:rsync_a", [](benchmark::State& s) { Peer(s, "rsync -a"); })
      ->Iterations(1)->Repetitions(3);
  bench::RegisterManualTime(work, "ours:drummetworks", [](benchmark::State& s) { Ours(s); })
      ->Iterations(1)->Repetitions(3);
  bench::SetTargetVsPeer(work, 1.0);
  const std::string mounts = "ntfs-3g -o ro SOURCE S; ntfs-3g DESTINATION D; ";
  const std::string unmounts = "; umount S D; sync DESTINATION";
  bench::SetPeerCommand(work, "peer:cp_a", mounts + "cp -a S/Tree D/" + unmounts);
  bench::SetPeerCommand(work, "peer:rsync_a", mounts + "rsync -a S/Tree D/" + unmounts);
  bench::InterleaveRunsByDefault();
  return bench::Main(argc, argv);
}
