/*
 * Opens a machine folder's machine.ini into a Machine whose disks are image files or host block
 * devices, each wrapped so that injected faults and unplugging apply to every transfer.
 * Machine::open checks host identities before opening any disk and refuses the folder on a clash.
 * Disks that fail to open are recorded as missing instead of failing the machine. Machine::poll
 * re-reads the file under the machine's lock to detach, attach and retry disks. A process-wide
 * current machine, set by SetCurrent or opened lazily by Current, is shared with listeners, which
 * are called outside the lock. Log lines go to the folder's log, one event per line.
 */
#include "platform/machine/machine.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/bounded_file.h"
#include "platform/core/error.h"
#include "platform/core/snapshot_table.h"
#include "platform/machine/demo.h"

namespace platform::machine {

namespace {

// The disk's bytes with its injected faults: a transfer that touches an
// unreadable (or failing-write) sector fails as a whole, as a drive reports a
// medium error for the command; a flaky range fails the first read that
// touches it and reads well afterwards, as a marginal sector that a retry
// recovers. Once the disk is unplugged every transfer fails, whoever still
// holds the device (a driver letting go of its cached state, a shadow copy):
// nothing reaches an image after its disk is gone.
class DiskBlockDevice : public BlockDevice {
 public:
  // flaky_failed_ gets one flag per flaky range, all false, so each range still has its one
  // failing read ahead.
  DiskBlockDevice(std::shared_ptr<BlockDevice> backing, DiskFaults faults)
      : backing_(std::move(backing)), faults_(std::move(faults)), flaky_failed_(faults_.flaky_reads.size(), false) {}
  uint64_t size() const override { return backing_->size(); }
  uint32_t sector_size() const override { return backing_->sector_size(); }
  bool read_at(uint64_t offset, void* buffer, size_t length) override {
    return readable(offset, length) && backing_->read_at(offset, buffer, length);
  }
  bool write_at(uint64_t offset, const void* buffer, size_t length) override {
    return writable(offset, length) && backing_->write_at(offset, buffer, length);
  }
  bool read_direct(uint64_t offset, void* buffer, size_t length) override {
    return readable(offset, length) && backing_->read_direct(offset, buffer, length);
  }
  bool write_direct(uint64_t offset, const void* buffer, size_t length) override {
    return writable(offset, length) && backing_->write_direct(offset, buffer, length);
  }
  bool direct_io() const override { return backing_->direct_io(); }
  // After detach, read-ahead hints are dropped, since they report no result.
  void will_need(uint64_t offset, uint64_t length) override {
    if (!detached_) backing_->will_need(offset, length);
  }
  bool read_planned(uint64_t offset, void* buffer, size_t length) override {
    return readable(offset, length) && backing_->read_planned(offset, buffer, length);
  }
  bool backing_file(BackingFile* out) const override { return backing_->backing_file(out); }
  // flush has no injected fault of its own but fails once the disk is unplugged.
  bool flush() override { return !gone() && backing_->flush(); }

  void detach() { detached_ = true; }

 private:
  bool gone() const {
    if (!detached_) return false;
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return true;
  }
  bool readable(uint64_t offset, size_t length) {
    if (gone()) return false;
    // Unreadable ranges are checked first; a read refused by one does not use up any flaky range
    // it also touches.
    if (!touches(faults_.unreadable, offset, length) && !first_flaky_read(offset, length)) return true;
    SetLastError(ERROR_CRC);
    return false;
  }
  // True for the first read that touches a flaky range not yet read; that
  // read uses up every such range it touches.
  bool first_flaky_read(uint64_t offset, size_t length) {
    // Returns without taking the mutex when there are no flaky ranges; the mutex guards
    // flaky_failed_ so that each range fails at most one read, even among concurrent readers.
    if (faults_.flaky_reads.empty()) return false;
    std::lock_guard<std::mutex> lock(flaky_mutex_);
    bool fails = false;
    // Every range the read touches that has not yet failed is marked, so a read spanning two flaky
    // ranges uses up both with its one failure.
    for (size_t i = 0; i < faults_.flaky_reads.size(); ++i)
      if (!flaky_failed_[i] && touches(faults_.flaky_reads[i], offset, length)) {
        flaky_failed_[i] = true;
        fails = true;
      }
    return fails;
  }
  bool writable(uint64_t offset, size_t length) const {
    if (gone()) return false;
    if (!touches(faults_.failing_writes, offset, length)) return true;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  bool touches(const std::vector<SectorRange>& ranges, uint64_t offset, size_t length) const {
    for (auto& r : ranges)
      if (touches(r, offset, length)) return true;
    return false;
  }
  bool touches(const SectorRange& r, uint64_t offset, size_t length) const {
    // An empty transfer, or one whose end overflows 64 bits, touches nothing.
    if (length == 0 || offset + length < offset) return false;
    uint64_t ss = sector_size();
    // Sector ranges are inclusive: with 512-byte sectors, offset 1024 and length 1024 cover
    // sectors 2 to 3, which touch a range 3..5 but not a range 4..5.
    return r.first <= (offset + (length - 1)) / ss && r.last >= offset / ss;
  }
  std::shared_ptr<BlockDevice> backing_;
  DiskFaults faults_;
  std::mutex flaky_mutex_;
  std::vector<bool> flaky_failed_;  // by flaky range: its one failing read happened
  // Atomic, so detach can be called while transfers read the flag without any shared lock.
  std::atomic<bool> detached_{false};
};

// A page of hex text is a few kilobytes; machine.ini a few dozen lines.
constexpr size_t kMaxHexPageFile = 64 * 1024;

// Reads a page of hex bytes from its file.
bool read_hex_page(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::string text;
  std::string problem;
  if (!ReadBoundedFile(path, kMaxHexPageFile, &text, &problem)) {
    *error = "cannot read S.M.A.R.T. page " + path + ": " + problem;
    return false;
  }
  return ParseSmartPage(text, path, out, error);
}

// The error text is dropped; only *ok tells whether at most kMaxMachineIniBytes were read.
std::string read_file(const std::string& path, bool* ok) {
  std::string text, error;
  *ok = ReadBoundedFile(path, kMaxMachineIniBytes, &text, &error);
  return text;
}

struct CurrentState {
  std::mutex lock;
  std::shared_ptr<Machine> machine;
  std::map<int, MachineChangedListener> listeners;
  int next_id = 1;
};
CurrentState& current_state() {
  // Allocated once and never deleted, so it stays usable even while other static objects are being
  // destroyed.
  static CurrentState* s = new CurrentState;
  return *s;
}

void announce(const std::shared_ptr<Machine>& machine) {
  // Listeners are copied under the lock and called after it is released, so a listener may add or
  // remove listeners without deadlocking on the non-recursive mutex.
  std::vector<MachineChangedListener> listeners;
  {
    auto& s = current_state();
    std::lock_guard guard(s.lock);
    for (auto& [id, l] : s.listeners) listeners.push_back(l);
  }
  for (auto& l : listeners) l(machine);
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  size_t start = 0;
  while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  return line.substr(start, 256);  // sysfs texts are short; a longer one is cut, not trusted
}

}  // namespace

bool ParseSmartPage(const std::string& text, const std::string& path, std::vector<uint8_t>* out,
                    std::string* error) {
  std::istringstream in(text);
  std::string line;
  int line_number = 0;
  // out is cleared first, so after a failed parse it holds only the bytes read before the error.
  out->clear();
  while (std::getline(in, line)) {
    ++line_number;
    // Everything from '#' to the end of the line is a comment.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    int nibble = -1;
    for (char c : line) {
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else if (std::isspace(static_cast<unsigned char>(c))) {
        // Whitespace may separate byte pairs but not split one: "0a 1b" gives 0x0A 0x1B, while "0
        // a" is refused.
        if (nibble >= 0) {
          *error = path + " line " + std::to_string(line_number) + ": odd number of hex digits";
          return false;
        }
        continue;
      } else {
        *error = path + " line " + std::to_string(line_number) + ": '" + std::string(1, c) + "' is not a hex digit";
        return false;
      }
      if (nibble < 0) {
        nibble = v;
      } else {
        // The high nibble comes first: "f3" gives 0xF3.
        out->push_back(static_cast<uint8_t>(nibble << 4 | v));
        nibble = -1;
      }
    }
    // Each line must end on a whole byte; a pair never continues onto the next line.
    if (nibble >= 0) {
      *error = path + " line " + std::to_string(line_number) + ": odd number of hex digits";
      return false;
    }
    // Parsing stops once more than 512 bytes are collected, and the size check below then rejects
    // the file without reading the rest.
    if (out->size() > 512) break;
  }
  if (out->size() != 512) {
    *error = path + ": a S.M.A.R.T. page holds 512 bytes, found " + std::to_string(out->size());
    return false;
  }
  return true;
}

bool ReadMachineIniText(const std::string& folder, std::string* text, std::string* error) {
  std::string path = folder + "/machine.ini";
  if (ReadBoundedFile(path, kMaxMachineIniBytes, text, error)) return true;
  struct stat st {};
  // lstat does not follow links, so only a path that is entirely absent is reported as no
  // machine.ini; any other failure keeps ReadBoundedFile's message.
  if (lstat(path.c_str(), &st) != 0) *error = "machine folder " + folder + " has no machine.ini";
  return false;
}

HostDiskIdentity ReadHostDiskIdentity(const std::string& folder) {
  HostDiskIdentity id;
  id.vendor = first_line(folder + "/device/vendor");
  id.product = first_line(folder + "/device/model");
  id.revision = first_line(folder + "/device/rev");
  // Revision and serial each fall back to a second sysfs file when the first is empty or missing.
  if (id.revision.empty()) id.revision = first_line(folder + "/device/firmware_rev");
  id.serial = first_line(folder + "/device/serial");
  if (id.serial.empty()) id.serial = first_line(folder + "/device/device/serial");
  id.removable = first_line(folder + "/removable") == "1";
  std::string path = folder;
  if (char* real = realpath(folder.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  // The bus comes from the resolved sysfs path; the first match in this order wins, and no match
  // leaves the default.
  if (path.find("/usb") != std::string::npos) id.bus = BusType::Usb;
  else if (path.find("/nvme") != std::string::npos) id.bus = BusType::Nvme;
  else if (path.find("/ata") != std::string::npos) id.bus = BusType::Sata;
  else if (path.find("/virtio") != std::string::npos) id.bus = BusType::Virtual;
  return id;
}

Disk::Disk(DiskConfig config, std::shared_ptr<BlockDevice> backing, SmartPages smart, bool real_device)
    : config_(std::move(config)), smart_(std::move(smart)), real_device_(real_device),
      refusals_left_(config_.faults.lock_refusals) {
  // Every transfer through device_ passes the fault wrapper before it reaches the backing device.
  device_ = std::make_shared<DiskBlockDevice>(std::move(backing), config_.faults);
}

Disk::~Disk() {
  // The descriptor from HoldBlockDevice stays open for the disk's whole life, which keeps the
  // hold; open_disk gives image disks -1.
  if (held_device_ >= 0) ::close(held_device_);
}

// The constructor is where device_ is set, and it always makes a DiskBlockDevice.
void Disk::detach() { static_cast<DiskBlockDevice&>(*device_).detach(); }

DiskGeometry Disk::geometry() const {
  DiskGeometry g;
  g.bytes_per_sector = sector_size();
  g.tracks_per_cylinder = config_.tracks_per_cylinder;
  g.sectors_per_track = config_.sectors_per_track;
  uint64_t per_cylinder = uint64_t(g.tracks_per_cylinder) * g.sectors_per_track * g.bytes_per_sector;
  // Without a configured cylinder count, the count is the number of whole cylinders that fit: 255
  // tracks of 63 sectors of 512 bytes make 8,225,280 bytes a cylinder, so a 1 GiB disk has 130.
  g.cylinders = config_.cylinders ? config_.cylinders : size() / per_cylinder;
  return g;
}

bool Disk::try_lock() {
  std::lock_guard guard(lock_);
  // With lock_refusals of 2, the first two calls fail and every later one succeeds.
  if (refusals_left_ > 0) {
    --refusals_left_;
    return false;
  }
  return true;
}

std::string Machine::resolve(const std::string& path) const {
  // Empty and absolute paths are kept as they are; any other path is taken relative to the machine
  // folder.
  if (path.empty() || path[0] == '/') return path;
  return folder_ + "/" + path;
}

MachineConfig Machine::config() const {
  std::lock_guard guard(lock_);
  return config_;
}

std::shared_ptr<Disk> Machine::open_disk(const DiskConfig& config, std::string* error) const {
  std::string where = "disk " + std::to_string(config.number);
  std::shared_ptr<BlockDevice> backing;
  bool real = !config.device.empty();
  uint32_t sector_size = config.sector_size;
  DiskConfig effective = config;
  HostIdentity identity;
  int held = -1;
  if (real) {
    struct stat st {};
    if (stat(config.device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      *error = where + ": " + config.device + " is not a block device";
      return nullptr;
    }
    std::string problem;
    // The node is held before anything else reads it, so a partition or a device the host uses is
    // refused before any disk exists.
    held = HoldBlockDevice(config.device, &problem);
    if (held < 0) {
      *error = where + ": " + problem + "; it is not used";
      return nullptr;
    }
    identity = IdentityOfDevice(config.device);
    int fd = ::open(config.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      int kernel_sector = 0;
      // Only a kernel answer of 512 or 4096 replaces the configured sector size; any other value
      // keeps machine.ini's.
      if (ioctl(fd, BLKSSZGET, &kernel_sector) == 0 && (kernel_sector == 512 || kernel_sector == 4096))
        sector_size = static_cast<uint32_t>(kernel_sector);
      hd_geometry geo {};
      // The kernel's geometry replaces the configured tracks and sectors only when both heads and
      // sectors are non-zero.
      if (ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
        effective.tracks_per_cylinder = geo.heads;
        effective.sectors_per_track = geo.sectors;
      }
      ::close(fd);
    }
    // Identity the machine.ini leaves open comes from sysfs.
    std::string name = config.device.substr(config.device.rfind('/') + 1);
    if (char* real_path = realpath(config.device.c_str(), nullptr)) {
      std::string r = real_path;
      std::free(real_path);
      name = r.substr(r.rfind('/') + 1);
    }
    HostDiskIdentity id = ReadHostDiskIdentity("/sys/class/block/" + name);
    if (effective.vendor.empty()) effective.vendor = id.vendor;
    if (effective.product.empty()) effective.product = id.product;
    if (effective.revision.empty()) effective.revision = id.revision;
    if (effective.serial.empty()) effective.serial = id.serial;
    // Removable is set when either machine.ini or sysfs says so.
    effective.removable = effective.removable || id.removable;
    auto dev = FileBlockDevice::open(config.device, sector_size);
    if (!dev) {
      *error = where + ": cannot open " + config.device + " (" + std::strerror(errno) + ")";
      ::close(held);
      return nullptr;
    }
    backing = std::move(dev);
  } else {
    std::string path = resolve(config.image);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      *error = where + ": image " + path + " does not exist";
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = where + ": image " + path + " is not a regular file";
      return nullptr;
    }
    // An image must hold at least one sector and only whole sectors: with 512-byte sectors,
    // 1,048,576 bytes passes, while 1,000,000 bytes (64 left over) does not.
    if (st.st_size == 0 || st.st_size % sector_size != 0) {
      *error = where + ": image " + path + " is " + std::to_string(st.st_size) + " bytes, not a whole number of " +
               std::to_string(sector_size) + "-byte sectors";
      return nullptr;
    }
    // An image the host uses through a loop device (a mounted file system on
    // it) is the host's, as a device line's disk would be.
    if (std::string use = LoopUseOfImage(path); !use.empty()) {
      *error = where + ": " + use + "; it is not used";
      return nullptr;
    }
    auto dev = FileBlockDevice::open(path, sector_size);
    if (!dev) {
      *error = where + ": cannot open image " + path + " (" + std::strerror(errno) + ")";
      return nullptr;
    }
    // The image's identity is taken by device and inode once it has been opened.
    identity = IdentityOfImage(path);
    backing = std::move(dev);
  }
  SmartPages smart;
  // Each configured S.M.A.R.T. file fills its page; an empty name leaves that page empty.
  const std::pair<const std::string*, std::vector<uint8_t>*> pages[] = {
      {&config.smart_identify, &smart.identify},
      {&config.smart_attributes, &smart.attributes},
      {&config.smart_thresholds, &smart.thresholds}};
  for (auto& [file, page] : pages) {
    if (file->empty()) continue;
    std::string message;
    if (!read_hex_page(resolve(*file), page, &message)) {
      *error = where + ": " + message;
      // The held device is released here, since no Disk exists yet to close it.
      if (held >= 0) ::close(held);
      return nullptr;
    }
  }
  // The sector size in use is written back, so a device disk's config carries the kernel's answer.
  effective.sector_size = sector_size;
  auto disk = std::make_shared<Disk>(std::move(effective), std::move(backing), std::move(smart), real);
  disk->identity_ = std::move(identity);
  // Ownership of the held descriptor passes to the disk, whose destructor closes it.
  disk->held_device_ = held;
  return disk;
}

std::string Machine::disk_path(const DiskConfig& config) const {
  return config.device.empty() ? resolve(config.image) : config.device;
}

std::string Machine::same_host_file(const DiskConfig& a, const HostIdentity& a_id, const DiskConfig& b,
                                    const HostIdentity& b_id) const {
  // Empty when the identities share nothing; otherwise a message naming both disks and their
  // paths.
  if (!a_id.overlaps(b_id)) return {};
  return "disk " + std::to_string(a.number) + " (" + disk_path(a) + ") and disk " + std::to_string(b.number) + " (" +
         disk_path(b) + ") are one host file: a disk cannot be two disks of the machine, or a copy from one to the "
         "other would write over what it reads";
}

std::shared_ptr<Machine> Machine::open(const std::string& folder, std::string* error) {
  std::string dummy;
  // A null error pointer is allowed; messages then go to a local string.
  if (!error) error = &dummy;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "machine folder " + folder + " does not exist";
    return nullptr;
  }
  std::string absolute = folder;
  // The folder is made absolute, so relative image and page paths resolve the same way whatever
  // the working directory later is.
  if (char* real = realpath(folder.c_str(), nullptr)) {
    absolute = real;
    std::free(real);
  }
  std::string text;
  if (!ReadBoundedFile(absolute + "/machine.ini", kMaxMachineIniBytes, &text, error)) {
    if (stat((absolute + "/machine.ini").c_str(), &st) != 0) *error = "machine folder " + folder + " has no machine.ini";
    return nullptr;
  }
  auto config = ParseMachineIni(text, error);
  if (!config) return nullptr;
  std::shared_ptr<Machine> machine(new Machine(absolute, std::move(*config)));
  machine->ini_text_ = text;
  // One host file behind two disks is refused before any disk is opened.
  std::vector<std::pair<const DiskConfig*, HostIdentity>> identities;
  // Each attached disk is compared with every earlier one, using identities from paths alone; the
  // first shared file or device refuses the whole folder.
  for (auto& d : machine->config_.disks) {
    if (!d.attached) continue;
    const std::string path = machine->disk_path(d);
    HostIdentity id = d.device.empty() ? IdentityOfImage(path) : IdentityOfDevice(path);
    for (auto& [other, other_id] : identities) {
      if (std::string same = machine->same_host_file(*other, other_id, d, id); !same.empty()) {
        *error = "machine folder " + folder + ": " + same;
        return nullptr;
      }
    }
    identities.emplace_back(&d, std::move(id));
  }
  // A disk that cannot be opened is missing, as an unplugged disk is absent:
  // the rest of the machine still works, and the reason is logged and kept
  // for `simpc show`.
  std::vector<std::string> problems;
  // A disk that fails to open is recorded in missing_ with its reason, and the machine is still
  // returned.
  for (auto& d : machine->config_.disks) {
    if (!d.attached) continue;
    std::string problem;
    auto disk = machine->open_disk(d, &problem);
    if (!disk) {
      machine->missing_.push_back({d.number, problem});
      problems.push_back(std::move(problem));
      continue;
    }
    machine->disks_.push_back(std::move(disk));
  }
  for (auto& p : problems) machine->log("disk", p + "; the disk is missing");
  return machine;
}

int Machine::rescans_before_new_volume() const {
  std::lock_guard guard(lock_);  // poll() may change it
  return config_.rescans_before_new_volume;
}

std::vector<std::shared_ptr<Disk>> Machine::disks() const {
  std::lock_guard guard(lock_);
  return disks_;
}

std::vector<MissingDisk> Machine::missing_disks() const {
  std::lock_guard guard(lock_);
  return missing_;
}

std::shared_ptr<Disk> Machine::disk(int number) const {
  std::lock_guard guard(lock_);
  for (auto& d : disks_)
    if (d->number() == number) return d;
  return nullptr;
}

void Machine::log(std::string_view category, std::string_view text) {
  std::lock_guard guard(lock_);
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  gmtime_r(&now, &tm);
  char stamp[32];
  // Timestamps are in UTC, to the second, and come before the category.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + std::string(category) + (text.empty() ? "" : ": ");
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;  // one event, one line
  line += '\n';
  // Never through a link, never waiting on a FIFO: something planted in the
  // machine folder must not make the machine hang or append to a file
  // elsewhere (the line is then not logged).
  std::string ignored_error;
  int fd = OpenWorkingFile(log_path(), O_WRONLY | O_APPEND | O_CREAT, &ignored_error);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());  // O_APPEND keeps concurrent writers' lines whole
  (void)ignored;
  ::close(fd);
}

DiskChanges Machine::poll() {
  DiskChanges changes;
  bool ok = false;
  // machine.ini is read before the lock is taken, so the file read does not block other users of
  // the machine.
  std::string text = read_file(ini_path(), &ok);
  std::unique_lock guard(lock_);
  if (!ok || text == ini_text_) return changes;
  // The new text is recorded before parsing, so a file that fails to parse is reported once rather
  // than on every poll, until it changes again.
  ini_text_ = text;
  std::string error;
  auto fresh = ParseMachineIni(text, &error);
  if (!fresh) {
    // The lock is released first because log takes lock_ itself.
    guard.unlock();
    log("machine", "machine.ini changed but cannot be read: " + error);
    return changes;
  }
  std::vector<std::string> problems;
  // Disks that went away or were unplugged.
  for (auto it = disks_.begin(); it != disks_.end();) {
    // A disk no longer listed, or listed as unattached, is detached: from now on, every holder of
    // its device sees transfers fail.
    const DiskConfig* now = fresh->find_disk((*it)->number());
    if (!now || !now->attached) {
      changes.detached.push_back((*it)->number());
      (*it)->detach();
      it = disks_.erase(it);
    } else {
      ++it;
    }
  }
  // Disks that were plugged in or newly listed; a disk that is still missing
  // is tried again.
  missing_.clear();
  for (auto& d : fresh->disks) {
    if (!d.attached) continue;
    bool present = false;
    for (auto& have : disks_) present |= have->number() == d.number;
    if (present) continue;
    std::string same;
    const std::string path = disk_path(d);
    const HostIdentity id = d.device.empty() ? IdentityOfImage(path) : IdentityOfDevice(path);
    // A new disk is checked against every present disk, including disks attached earlier in this
    // loop; only the first clash is kept.
    for (auto& have : disks_) {
      if (const DiskConfig* c = fresh->find_disk(have->number()); c && same.empty())
        same = same_host_file(*c, have->host_identity(), d, id);
    }
    if (!same.empty()) {
      missing_.push_back({d.number, same});
      problems.push_back(same + "; disk " + std::to_string(d.number) + " is missing");
      continue;
    }
    // open_disk runs under the machine's lock, so disks() and disk() wait while a device is held
    // and probed.
    auto disk = open_disk(d, &error);
    if (!disk) {
      missing_.push_back({d.number, error});
      problems.push_back(error + "; the disk is missing");
      continue;
    }
    changes.attached.push_back(d.number);
    disks_.push_back(std::move(disk));
  }
  // Disks are kept in number order, which is the order disks() returns.
  std::sort(disks_.begin(), disks_.end(), [](auto& a, auto& b) { return a->number() < b->number(); });
  // Disk settings of disks that stay keep their open state; the rest follows the file.
  config_.disks = fresh->disks;
  config_.rescans_before_new_volume = fresh->rescans_before_new_volume;
  guard.unlock();
  // Events are logged after the lock is released, since log locks it too.
  for (int n : changes.attached) log("disk", "disk " + std::to_string(n) + " attached");
  for (int n : changes.detached) log("disk", "disk " + std::to_string(n) + " detached");
  for (auto& p : problems) log("disk", p);
  return changes;
}

bool OpenMachine(const std::string& folder, std::string* error) {
  auto machine = Machine::open(folder, error);
  if (!machine) return false;
  SetCurrent(machine);
  return true;
}

void SetCurrent(std::shared_ptr<Machine> machine) {
  // Snapshots of the machine's disks are recorded in its folder, so that
  // every process of the machine keeps them.
  UseSnapshotTable(machine ? machine->folder() : std::string());
  {
    auto& s = current_state();
    std::lock_guard guard(s.lock);
    s.machine = machine;
  }
  // Listeners are told of every SetCurrent call, a null machine included.
  announce(machine);
}

std::shared_ptr<Machine> CurrentIfOpen() {
  auto& s = current_state();
  std::lock_guard guard(s.lock);
  return s.machine;
}

std::shared_ptr<Machine> Current() {
  if (auto m = CurrentIfOpen()) return m;
  // Only a machine that exists is opened here: making the demo PC is the
  // programs' own choice at start-up (OpenDefaultMachine), never a side effect
  // of the first disk or network call.
  std::string folder = DefaultMachineFolder();
  std::string error;
  struct stat st {};
  // No machine.ini in the default folder means no machine; nothing is created here.
  if (stat((folder + "/machine.ini").c_str(), &st) != 0) return nullptr;
  // The machine is opened outside the lock, so two threads may both open one; the copy of the
  // thread that loses is dropped below.
  auto machine = Machine::open(folder, &error);
  if (!machine) return nullptr;
  {
    auto& s = current_state();
    std::lock_guard guard(s.lock);
    if (s.machine) return s.machine;  // another thread won the race
    s.machine = machine;
  }
  announce(machine);
  return machine;
}

bool OpenDefaultMachine(std::string* error) {
  const std::string folder = DefaultMachineFolder();
  struct stat st {};
  // The demo machine is made only when machine.ini is absent; a failure to make it is returned
  // with its error.
  if (stat((folder + "/machine.ini").c_str(), &st) != 0 && !CreateDemoMachine(folder, error)) return false;
  return OpenMachine(folder, error);
}

void Log(std::string_view category, std::string_view text) {
  // Without an open machine the line is dropped; Log never opens one.
  if (auto m = CurrentIfOpen()) m->log(category, text);
}

int AddMachineChangedListener(MachineChangedListener listener) {
  auto& s = current_state();
  std::lock_guard guard(s.lock);
  // Ids count up from 1 and are never reused, so removing an old id cannot remove a newer
  // listener.
  int id = s.next_id++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveMachineChangedListener(int id) {
  auto& s = current_state();
  std::lock_guard guard(s.lock);
  // An unknown id does nothing.
  s.listeners.erase(id);
}

}  // namespace platform::machine
