/*
 * Boots small test programs under QEMU and reads what they print on the serial port. Assemble
 * turns nasm source into a flat binary, and SerialProgram builds one that prints a marker.
 * BootImage boots a raw disk image, types keys through QEMU's monitor, watches the serial log for
 * the marker and then ends the whole process group.
 */
#include "tests/support/qemu_boot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/shell.h"

namespace test_support {

bool HasQemu() {
  return Shell("command -v qemu-system-x86_64 >/dev/null 2>&1 && command -v nasm >/dev/null 2>&1") == 0;
}

std::string Assemble(const std::string& source, const std::string& folder, const std::string& name) {
  std::string asm_path = folder + "/" + name + ".asm", bin = folder + "/" + name + ".bin";
  std::ofstream(asm_path) << source;
  std::string out;
  // A failed assembly is recorded without stopping the test, and whatever the output file holds,
  // perhaps nothing, is returned.
  EXPECT_EQ(Shell("nasm -f bin " + Quote(asm_path) + " -o " + Quote(bin) + " 2>&1", &out), 0) << out;
  std::ifstream in(bin, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string BootImage(const std::string& image, const std::string& serial, const std::string& marker, int seconds,
                      const std::vector<std::string>& keys, bool screen) {
  // Keys start 8 s in, each a monitor sendkey 0.2 s apart; the trailing sleep keeps the monitor's
  // input open for the whole run.
  std::string typing = "(sleep 8;";
  for (const std::string& key : keys) typing += " echo 'sendkey " + key + "'; sleep 0.2;";
  typing += " sleep " + std::to_string(seconds) + ") | ";
  std::string console;
  if (screen) {
    std::string port = serial + ".port";  // the BIOS's console port, 0x3F8
    std::ofstream(port, std::ios::binary) << std::string("\xF8\x03", 2);
    console = " -fw_cfg name=etc/sercon-port,file=" + port;
  }
  // Its own process group, so that the typing and QEMU end together.
  std::string run = typing + "timeout --foreground " + std::to_string(seconds) +
                    " qemu-system-x86_64 -machine pc -m 64 -display none -monitor stdio -no-reboot -nic none" +
                    console + " -drive file=" + image + ",format=raw,if=ide -serial file:" + serial;
  std::string pid;
  // setsid puts the run in a new session and group whose id is the printed $!, which kill -- -pid
  // then reaches.
  Shell("setsid sh -c " + Quote(run) + " >/dev/null 2>&1 </dev/null & echo $!", &pid);
  std::string text;
  // Rereads the whole serial log every 250 ms for at most about `seconds` seconds: 30 gives 120
  // looks.
  for (int i = 0; i < seconds * 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::ifstream in(serial, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (text.find(marker) != std::string::npos) break;
  }
  pid.erase(pid.find_last_not_of("\n ") + 1);
  if (!pid.empty()) {
    Shell("kill -- -" + pid + " >/dev/null 2>&1");
    // QEMU holds locks on the image until it has gone: a writer of the image
    // right after would find it in use. 10 s to end on its own (longer on a
    // loaded machine), then it is killed outright and waited for 20 s more.
    auto gone = [&](int tenths) {
      for (int i = 0; i < tenths; ++i) {
        if (Shell("kill -0 -- -" + pid + " >/dev/null 2>&1") != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    };
    if (!gone(100)) {
      Shell("kill -KILL -- -" + pid + " >/dev/null 2>&1");
      gone(200);
    }
  }
  // The log as last read, whether or not the marker came.
  return text;
}

// A 16-bit program at `origin` that runs `checks`, then writes the marker and CR LF to COM1,
// waiting on the line status port's transmit-empty bit 0x20 before each byte. The string's zero
// and any check jumping to fail both end in a halt loop; `padding` zero bytes separate code and
// text.
std::string SerialProgram(const std::string& folder, const std::string& origin, const std::string& marker,
                          int padding, const std::string& checks) {
  return Assemble(R"(
        bits 16
        org )" + origin + R"(
        mov ax, cs
        mov ds, ax
        mov es, ax
)" + checks + R"(
        mov si, text
next:   lodsb
        or al, al
        jz fail
        mov ah, al
        mov dx, 0x3FD
busy:   in al, dx
        test al, 0x20
        jz busy
        mov al, ah
        mov dx, 0x3F8
        out dx, al
        jmp next
fail:   hlt
        jmp fail
        times )" + std::to_string(padding) + R"( db 0
text:   db ")" + marker + R"(", 13, 10, 0
)",
                  folder, "program");
}

}  // namespace test_support
