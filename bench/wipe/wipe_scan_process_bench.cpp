// The secure deletion and the bad-sector scan as a user runs them: the whole
// program (Drummetworks, headless, driven by a script) against whole peer
// processes, on a disk that Debian's tools made (sfdisk, then mkfs.fat over
// its one partition), side by side in one run.
//
//   wipe_zero_process_<N>MiB     ours: the zero method over the whole disk,
//       from the main dialog's Delete command to the summary;
//       peer: dd if=/dev/zero bs=1M oflag=direct conv=notrunc,fsync.
//   wipe_random_process_<N>MiB   ours: the random method;
//       peer: dd if=/dev/urandom bs=1M iflag=fullblock oflag=direct
//       conv=notrunc,fsync.
//   wipe_three_pass_verify_<N>MiB  ours: the method of three passes (zero,
//       0xFF, random) and its verifying pass (every sector read back and
//       compared); peer: the same three passes by dd, then one read back
//       (dd iflag=direct of=/dev/null).
//   scan_process_<N>MiB          ours: the stand-alone bad-sector scan of the
//       whole disk, from the Scan command to its summary;
//       peer: badblocks -b 4096 (a read-only test, reading directly).
//
// Our time runs from the program's start to its exit, less a run that only
// starts the program and quits (its start-up), measured in the same
// iteration. Every pass ends durable on every side: the deletion flushes
// the disk at the end of each pass before it says it is complete, and dd
// syncs. Before every run (ours and the start-up run too) the image is given
// real blocks and its pages are written back and dropped, so every side
// reads from and writes to the device, and none pays for another's
// write-back or for block allocation. Size: DRUM_BENCH_WIPE_PROCESS_MIB
// (default 1024: the program's start-up varies by tenths of a second on a
// busy machine, which a smaller disk's passes would drown in). Target: 1.0x
// the first peer.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/bench_support.h"
#include "bench/common/whole_program.h"

#ifndef DRUMMETWORKS_PATH
#define DRUMMETWORKS_PATH ""
#endif

namespace {

constexpr uint64_t kMiB = 1ull << 20;

uint64_t DiskMiB() {
  const char* text = std::getenv("DRUM_BENCH_WIPE_PROCESS_MIB");
  const uint64_t mib = text && *text ? std::strtoull(text, nullptr, 10) : 0;
  return mib >= 16 ? mib : 1024;
}

// Disk 0 a small system disk (an NTFS volume by sfdisk and mkntfs: the
// program starts from it), disk 1 the target: an MBR by sfdisk and one FAT32
// partition from 1 MiB to the end by mkfs.fat.
struct TargetPc {
  bench::BenchPc pc;
  uint64_t bytes = 0;
  std::string error;

  TargetPc() {
    const uint64_t size = DiskMiB() * kMiB;
    if (!pc.add_disk(0, 32 * kMiB) || !pc.add_disk(1, size)) {
      error = pc.error();
      return;
    }
    const std::string system = bench::ShellQuote(pc.image(0));
    const std::string volume = bench::ShellQuote(pc.folder() + "/system-volume.img");
    const std::string image = bench::ShellQuote(pc.image(1));
    const std::string sectors = std::to_string((size - kMiB) / 512);
    const std::string make =
        "set -e; echo 'start=2048, type=7' | sfdisk -q --label dos " + system + "; truncate -s 31M " + volume +
        "; mkntfs -q -F -f -s 512 -p 2048 -L SYSTEM " + volume + " >/dev/null 2>&1; dd if=" + volume + " of=" +
        system + " bs=1M seek=1 conv=notrunc,sparse status=none; rm " + volume + "; echo 'start=2048, size=" +
        sectors + ", type=c' | sfdisk -q --label dos " + image + "; mkfs.fat -F 32 -s 8 -S 512 -n TARGET -h 2048 " +
        "--offset=2048 " + image + " " + std::to_string((size - kMiB) / 1024) + " >/dev/null 2>&1";
    if (bench::RunTool({"sh", "-c", make}) != 0) {
      error = "the disks could not be made (sfdisk, mkntfs, mkfs.fat)";
      return;
    }
    bytes = size;
  }

  // Real blocks under the image, nothing dirty, nothing cached.
  bool settle(std::string* why) {
    if (!error.empty()) {
      *why = error;
      return false;
    }
    return bench::AllocateFile(pc.image(1), why) && bench::SettleFile(pc.image(1), bench::CacheState::Cold, why);
  }
};

TargetPc& Pc() { return bench::Shared<TargetPc>(); }

// The deletion of the whole of disk 1 (the list's third row, after disk 0
// and its volume) with the method in row `method` of the method page, up to
// its summary, then Exit.
std::string WipeScript(int method) {
  return "expect dialog 102\nmenu 32772\nexpect dialog 149\ntick 1027 2\nclick 1007\n"
         "expect dialog 141\ntick 1027 " +
         std::to_string(method) +
         "\nclick 1007\nexpect dialog 151\nclick 1038\nanswer yes\nanswer ok\nexpect dialog 152\n"
         "expect text 1070 \"Completed\"\nclick 1026\nexpect dialog 207\nclick 2\nexpect dialog 102\nmenu 32775\n";
}

// The stand-alone scan of the whole of disk 1 (the list's third row, after
// disk 0 and its volume), up to its summary, then Exit.
const char* kScanScript =
    "expect dialog 102\nmenu 32774\nexpect dialog 154\ntick 1028 2\nclick 1039\nanswer yes\n"
    "expect dialog 155\nclick 1011\nanswer ok\nexpect dialog 193\nclick 1000\nexpect dialog 102\nmenu 32775\n";

void Ours(benchmark::State& state, const std::string& script) {
  TargetPc& d = Pc();
  double cpu = 0;
  for (auto _ : state) {
    bench::ProgramTimes times;
    std::string why;
    if (!bench::RunNetOfStartup(DRUMMETWORKS_PATH, d.pc.folder(), bench::kStartAndQuitScript, script,
                                [&](std::string* w) { return d.settle(w); }, &times, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    cpu += times.cpu;
    state.SetIterationTime(times.seconds);
  }
  bench::SetByteRate(state, d.bytes);
  if (state.iterations()) state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void Peer(benchmark::State& state, const std::string& command) {
  TargetPc& d = Pc();
  std::string line = command;
  for (size_t at; (at = line.find("IMAGE")) != std::string::npos;) line.replace(at, 5, bench::ShellQuote(d.pc.image(1)));
  for (auto _ : state) {
    std::string why;
    if (!d.settle(&why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = bench::RunTool({"sh", "-c", line});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError(("the peer failed: " + command).c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  bench::SetByteRate(state, d.bytes);
}

// `repetitions`: the single passes take a second or two, which the host's
// other work moves by a third; their medians want more runs than the
// longer works'.
void RegisterWork(const std::string& work, const std::string& peer, const std::string& command,
                  const std::string& script, int repetitions) {
  bench::RegisterManualTime(work, peer, [=](benchmark::State& s) { Peer(s, command); })
      ->Iterations(1)->Repetitions(repetitions);
  bench::RegisterManualTime(work, "ours:drummetworks", [=](benchmark::State& s) { Ours(s, script); })
      ->Iterations(1)->Repetitions(repetitions);
  bench::SetTargetVsPeer(work, 1.0);
  bench::SetPeerCommand(work, peer, command);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = DiskMiB();
  const std::string size = std::to_string(mib) + "MiB";
  const std::string count = " bs=1M count=" + std::to_string(mib);
  const std::string zero = "dd if=/dev/zero of=IMAGE" + count + " oflag=direct conv=notrunc,fsync status=none";
  const std::string ones = "tr '\\000' '\\377' </dev/zero | dd of=IMAGE" + count +
                           " iflag=fullblock oflag=direct conv=notrunc,fsync status=none";
  const std::string random =
      "dd if=/dev/urandom of=IMAGE" + count + " iflag=fullblock oflag=direct conv=notrunc,fsync status=none";
  const std::string readBack = "dd if=IMAGE of=/dev/null" + count + " iflag=direct status=none";
  RegisterWork("wipe_zero_process_" + size, "peer:dd_zero_direct", zero, WipeScript(0), 5);
  RegisterWork("wipe_random_process_" + size, "peer:dd_urandom_direct", random, WipeScript(1), 5);
  RegisterWork("wipe_three_pass_verify_" + size, "peer:dd_three_passes_read_back",
               zero + " && " + ones + " && " + random + " && " + readBack, WipeScript(3), 3);
  RegisterWork("scan_process_" + size, "peer:badblocks",
               "badblocks -b 4096 IMAGE " + std::to_string(mib * kMiB / 4096 - 1), kScanScript, 5);
  bench::InterleaveRunsByDefault();
  return bench::Main(argc, argv);
}
