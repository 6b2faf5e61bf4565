/*
 * Keeps the table of mounted volumes for the current machine. Each disk scan reads the partition
 * layout and turns every usable partition into a candidate with a MountedDevices id and a detected
 * file system. Candidates are matched to known volumes, so a volume keeps its GUID path and volume
 * number across scans. New volumes stay hidden for a configured number of passes, then are
 * revealed in disk and offset order and given letters, first from the machine's registry,
 * otherwise the first free letter from C. Public calls take the state lock, follow the current
 * machine and publish the visible volumes plus the host's whole drives. Queued device-change
 * events go to listeners after the lock is released.
 */
#include "platform/storage/mount_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/core/ascii_case.h"
#include "platform/core/error.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "platform/core/text.h"
#include "platform/machine/machine.h"
#include "platform/storage/device.h"
#include "platform/storage/partition_table.h"

namespace platform::storage {

namespace {

// GPT partition types the manager looks at.
constexpr GUID kBasicDataType = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr GUID kReservedType = {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
// Volumes taken from one disk: more than the platform's own tables ever hold
// (128 GPT entries, a few dozen logical drives); a hostile table past this is cut.
constexpr size_t kMaxVolumesPerDisk = 256;
// GPT attribute: the platform assigns no drive letter.
constexpr uint64_t kGptNoDriveLetter = 0x8000000000000000ull;

// MBR types the platform mounts with a letter: FAT12, FAT16 (<32M), FAT16,
// IFS (NTFS/exFAT), FAT32 (CHS), FAT32 (LBA), FAT16 (LBA).
bool is_letter_mbr_type(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: return true;
    default: return false;
  }
}

// FNV-1a over the bytes, with the seed folded into the starting value, followed by a
// shift-multiply-shift mix. The same bytes and seed always give the same hash, which keeps derived
// names stable between runs.
uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  // Final mix so nearby offsets spread over every byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::u16string u16(const std::string& s) { return platform::to_utf16(s); }

// Trims spaces from both ends, then turns inner spaces into underscores: " WD Blue  " becomes
// "WD_Blue".
std::string blanks_to_underscores(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

// Letter E gives "\DosDevices\E:", the MountedDevices value name of a letter.
std::u16string dos_letter_name(WCHAR letter) { return std::u16string(u"\\DosDevices\\") + letter + u":"; }

// A volume the manager has seen on a disk since the machine was opened.
struct Known {
  std::vector<uint8_t> id;     // MountedDevices data
  std::u16string guid_path;
  int volume_number = 0;       // \Device\HarddiskVolumeN
  int disk = -1;
  int partition_number = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string file_system;
  bool removable = false;
  bool letter_allowed = true;
  bool present = false;        // found by the disk's last scan
  bool visible = false;        // published
  int pending = 0;             // passes left before it shows
  WCHAR letter = 0;
  // Taken from next_generation whenever the volume reappears or its offset, length or file system
  // changes, so readers of the table can tell a changed volume from one they saw before.
  uint64_t generation = 0;
  // A window onto the disk's block device covering the partition; released when the volume hides.
  std::shared_ptr<BlockDevice> device;
};

// One usable partition found by scan_disk, before it is matched to a Known volume.
struct Candidate {
  std::vector<uint8_t> id;
  int partition_number = 0;
  uint64_t offset = 0, length = 0;
  std::string file_system;
  bool letter_allowed = true;
};

struct State {
  std::recursive_mutex lock;
  std::shared_ptr<machine::Machine> machine;
  std::vector<Known> volumes;  // in order of first appearance
  // Volume numbers restart at 1 with each new machine. Generations do not restart, because follow
  // and ResetMountManager leave next_generation as it is.
  int next_volume_number = 1;
  uint64_t next_generation = 1;
  std::map<std::u16string, std::u16string> folder_mounts;                // "C:\X\" -> guid path
  std::map<int, DeviceChangeListener> listeners;
  int next_listener = 1;
  std::vector<DeviceChange> outbox;  // raised under the lock, delivered after it
};

State& state() {
  // Allocated once and never destroyed, so it stays usable during static destruction.
  static State* s = new State;
  return *s;
}

// Takes the queued events and a copy of the listeners under the lock, then calls each listener for
// each event without the lock. A listener can therefore call back into the manager; one removed
// meanwhile still gets this batch.
void deliver(State& s) {
  std::vector<DeviceChange> events;
  std::vector<DeviceChangeListener> listeners;
  {
    std::lock_guard guard(s.lock);
    events.swap(s.outbox);
    for (auto& [id, l] : s.listeners) listeners.push_back(l);
  }
  for (auto& e : events)
    for (auto& l : listeners) l(e);
}

// Each whole-drive host mount claims the bit of its first path character, counting A as bit 0, so
// a host drive D sets 1 << 3.
DWORD host_letter_mask(const State& s) {
  DWORD mask = 0;
  if (!s.machine) return mask;
  for (auto& m : s.machine->mounts())
    if (m.is_whole_drive()) mask |= 1u << (m.path[0] - 'A');
  return mask;
}

// Letters in use: the host's whole drives plus every visible volume that has a letter. Letters of
// hidden volumes do not count.
DWORD taken_letters(const State& s) {
  DWORD mask = host_letter_mask(s);
  for (auto& v : s.volumes)
    if (v.visible && v.letter) mask |= 1u << (v.letter - u'A');
  return mask;
}

// Rebuilds the published table from scratch: visible volumes in order of first appearance, then
// one entry per host whole drive. A host drive's GUID is derived from "HOST:" and its name, so it
// stays the same; no disk, offset or length is set for it.
void publish(State& s) {
  std::vector<MountedVolume> table;
  for (auto& v : s.volumes) {
    if (!v.visible) continue;
    MountedVolume m;
    m.guid_path = v.guid_path;
    m.device_name = u"\\Device\\HarddiskVolume" + u16(std::to_string(v.volume_number));
    m.letter = v.letter;
    m.disk_number = v.disk;
    m.partition_number = v.partition_number;
    m.offset = v.offset;
    m.length = v.length;
    m.file_system = v.file_system;
    m.removable = v.removable;
    m.generation = v.generation;
    m.device = v.device;
    table.push_back(std::move(m));
  }
  if (s.machine) {
    for (auto& h : s.machine->mounts()) {
      if (!h.is_whole_drive()) continue;
      MountedVolume m;
      std::vector<uint8_t> id = {'H', 'O', 'S', 'T', ':'};
      for (char c : h.name) id.push_back(static_cast<uint8_t>(c));
      m.guid_path = VolumeGuidPath(VolumeGuidFromId(id));
      m.device_name = u"\\Device\\HostDrive" + std::u16string(1, static_cast<WCHAR>(h.path[0]));
      m.letter = static_cast<WCHAR>(h.path[0]);
      m.file_system = "NTFS";
      m.removable = h.drive_type == "removable";
      table.push_back(std::move(m));
    }
  }
  SetMountedVolumes(std::move(table));
}

// Gives a volume that just became visible its letter.
void assign_letter(State& s, Known& v) {
  // A letter recorded in MountedDevices for this volume's id is reused first, provided nothing
  // holds it now.
  auto recorded = mount_registry::MountedDevices();
  DWORD taken = taken_letters(s);
  WCHAR letter = 0;
  for (auto& [name, data] : recorded) {
    std::u16string n = AsciiUpper(name);
    // A letter value name is 14 characters: "\DOSDEVICES\" fills 12, the letter sits at index 12
    // and the colon at 13.
    if (n.size() == 14 && n.rfind(u"\\DOSDEVICES\\", 0) == 0 && n[13] == u':' && n[12] >= u'A' && n[12] <= u'Z' &&
        data == v.id && !(taken & (1u << (n[12] - u'A')))) {
      letter = n[12];
      break;
    }
  }
  // Only volumes whose partition type allows a letter get a new one, and none while automount is
  // off. The search runs from C to Z, so A and B are never handed out here; when all are taken,
  // the volume gets no letter.
  if (!letter && v.letter_allowed && !mount_registry::NoAutoMount()) {
    // Letters recorded for other volumes stay theirs while those are away.
    for (auto& [name, data] : recorded) {
      std::u16string n = AsciiUpper(name);
      if (n.size() == 14 && n.rfind(u"\\DOSDEVICES\\", 0) == 0 && n[12] >= u'A' && n[12] <= u'Z' && data != v.id)
        taken |= 1u << (n[12] - u'A');
    }
    for (WCHAR c = u'C'; c <= u'Z'; ++c)
      if (!(taken & (1u << (c - u'A')))) {
        letter = c;
        break;
      }
  }
  v.letter = letter;
  std::u16string volume_name = u"\\??\\Volume" + v.guid_path.substr(10, 38);
  mount_registry::SetMountedDevice(volume_name, v.id);
  if (letter) mount_registry::SetMountedDevice(dos_letter_name(letter), v.id);
}

// Events carry a one-bit unit mask for the letter, e.g. E gives 1 << 4. Volumes without a letter
// raise nothing.
void raise_volume(State& s, DWORD event, int disk, WCHAR letter) {
  if (!letter) return;
  s.outbox.push_back({event, DBT_DEVTYP_VOLUME, disk, 1u << (letter - u'A')});
}

// Clearing present lets a later scan treat the volume as returning, so it counts down its pending
// passes again. Its letter is dropped, but the registry record stays, so it can get the same
// letter back.
void hide(State& s, Known& v) {
  if (v.visible) raise_volume(s, DBT_DEVICEREMOVECOMPLETE, v.disk, v.letter);
  v.visible = false;
  v.letter = 0;
  v.present = false;
  v.device.reset();
}

// One mount pass: hidden volumes count down and show when they reach zero.
void pass(State& s) {
  for (auto& v : s.volumes)
    if (v.present && !v.visible && v.pending > 0) --v.pending;
}

// Sorting makes letters follow disk number, then offset, whatever order the volumes were found in.
// With a pending count of 0, a new volume shows in the same scan that found it.
void reveal(State& s) {
  std::vector<Known*> ready;
  for (auto& v : s.volumes)
    if (v.present && !v.visible && v.pending == 0) ready.push_back(&v);
  std::sort(ready.begin(), ready.end(),
            [](Known* a, Known* b) { return a->disk != b->disk ? a->disk < b->disk : a->offset < b->offset; });
  for (Known* v : ready) {
    v->visible = true;
    assign_letter(s, *v);
    raise_volume(s, DBT_DEVICEARRIVAL, v->disk, v->letter);
  }
}

// An unreadable layout gives no candidates, and rescan_locked then hides every volume of the disk.
std::vector<Candidate> scan_disk(machine::Disk& disk) {
  std::vector<Candidate> out;
  auto dev = disk.device();
  DiskLayout layout;
  TableResult r = ReadDiskLayout(*dev, &layout);
  if (!r.ok()) return out;
  for (auto& e : layout.partitions()) {
    if (out.size() >= kMaxVolumesPerDisk) {
      machine::Log("mount", "disk " + std::to_string(disk.number()) + ": more than " +
                                std::to_string(kMaxVolumesPerDisk) + " partitions, the rest get no volume");
      break;
    }
    // Empty partitions and those reaching past the device are skipped. On a 1000-byte device, a
    // start of 900 with length 200 fails because 200 > 100. The subtraction form keeps start +
    // length from overflowing.
    if (e.length == 0 || e.start >= dev->size() || e.length > dev->size() - e.start) continue;
    Candidate c;
    c.partition_number = static_cast<int>(e.number);
    c.offset = e.start;
    c.length = e.length;
    if (layout.style == PartitionStyle::Gpt) {
      if (e.type_guid == kReservedType) continue;  // never a volume
      c.id = MountedDeviceIdForGpt(e.id_guid);
      c.letter_allowed = e.type_guid == kBasicDataType && !(e.attributes & kGptNoDriveLetter);
    } else if (e.start == 0) {
      // No table: sector 0 is the volume's own boot sector (a "superfloppy"),
      // which the platform names by the disk, not by a signature it lacks.
      c.id = MountedDeviceIdForWholeDisk(DiskEnumId(disk));
      c.letter_allowed = is_letter_mbr_type(e.mbr_type);
    } else {
      // MBR partitions are named by the disk signature and the partition's byte offset.
      c.id = MountedDeviceIdForMbr(layout.mbr_signature, e.start);
      c.letter_allowed = is_letter_mbr_type(e.mbr_type);
    }
    WindowBlockDevice window(dev, e.start, e.length);
    // Detection goes through a window onto the partition, so the boot sector is read at offset 0
    // of that window.
    c.file_system = DetectFileSystem(window);
    out.push_back(std::move(c));
  }
  return out;
}

// A known volume matches a candidate when it was last on this disk with the same id and no present
// volume on another disk uses its GUID path. The matched flags stop two candidates with equal ids
// from taking one volume. Unmatched present volumes of the disk are hidden, then ready volumes are
// revealed. A missing disk yields no candidates, so all its volumes hide.
void rescan_locked(State& s, int number) {
  if (!s.machine) return;
  auto disk = s.machine->disk(number);
  std::vector<Candidate> found;
  if (disk) found = scan_disk(*disk);
  // New or returning volumes start with this many pending passes. Example: with 2, a volume found
  // by one RescanDisk shows during the second RescanDisk after it, since each call runs pass
  // before its scan.
  int rescans = s.machine->rescans_before_new_volume();
  std::vector<bool> matched(s.volumes.size(), false);
  for (auto& c : found) {
    // A volume keeps the name it had on this disk. Two disks that carry the
    // same signature (a fresh clone) must still give two names: the second
    // one salts its name with its disk number.
    auto used_elsewhere = [&](const std::u16string& path) {
      for (auto& v : s.volumes)
        if (v.present && v.disk != number && v.guid_path == path) return true;
      return false;
    };
    Known* known = nullptr;
    for (size_t i = 0; i < s.volumes.size() && !known; ++i)
      if (s.volumes[i].disk == number && s.volumes[i].id == c.id && !matched[i] &&
          !used_elsewhere(s.volumes[i].guid_path)) {
        known = &s.volumes[i];
        matched[i] = true;
      }
    std::u16string guid_path = VolumeGuidPath(VolumeGuidFromId(c.id));
    // Only new entries use this path; a matched volume keeps its own. Example: a clone on disk 1
    // whose plain name is in use on disk 0 is named with salt 2.
    if (used_elsewhere(guid_path)) guid_path = VolumeGuidPath(VolumeGuidFromId(c.id, static_cast<uint32_t>(number) + 1));
    if (!known) {
      // The new entry is marked matched, so the hide loop below leaves it alone. emplace_back may
      // move the vector, so known is taken only after it.
      s.volumes.emplace_back();
      matched.push_back(true);
      known = &s.volumes.back();
      known->guid_path = guid_path;
      known->volume_number = s.next_volume_number++;
      known->disk = number;
      known->generation = s.next_generation++;
    }
    Known& v = *known;
    // An absent volume comes back hidden and waits its passes again. A present one gets a new
    // generation only if its position or file system changed.
    if (!v.present) {
      v.present = true;
      v.visible = false;
      v.pending = rescans;
      v.generation = s.next_generation++;
    } else if (v.offset != c.offset || v.length != c.length || v.file_system != c.file_system) {
      v.generation = s.next_generation++;
    }
    v.id = c.id;
    v.partition_number = c.partition_number;
    v.offset = c.offset;
    v.length = c.length;
    v.file_system = c.file_system;
    v.letter_allowed = c.letter_allowed;
    // disk is non-null here, because found stays empty when the disk is missing.
    v.removable = disk->is_removable();
    v.device = std::make_shared<WindowBlockDevice>(disk->device(), c.offset, c.length);
  }
  for (size_t i = 0; i < s.volumes.size(); ++i)
    if (!matched[i] && s.volumes[i].disk == number && s.volumes[i].present) hide(s, s.volumes[i]);
  reveal(s);
}

// Records the enumeration ids of the machine's current disks in its registry. With no machine, the
// list is empty.
void write_disk_enum(State& s) {
  std::vector<std::u16string> ids;
  if (s.machine)
    for (auto& d : s.machine->disks()) ids.push_back(DiskEnumId(*d));
  mount_registry::SetDiskEnum(ids);
}

// Makes sure the manager follows the current machine. Returns with s.lock held by the caller.
// Makes `current` the machine the manager serves; returns true when it has
// just scanned every disk of it (false when it already served it).
bool follow(State& s, const std::shared_ptr<machine::Machine>& current) {
  // Switching machines discards every known volume and folder mount. The registry is pointed at
  // the new machine before scanning, so letters come back from that machine's own MountedDevices.
  if (current == s.machine) return false;
  s.volumes.clear();
  s.folder_mounts.clear();
  s.next_volume_number = 1;
  s.machine = current;
  if (!current) {
    publish(s);
    return true;
  }
  mount_registry::UseMachineRegistry(current->registry_path());
  write_disk_enum(s);
  for (auto& d : current->disks()) {
    // Each disk's interface arrival is queued before its scan, so its volume arrivals follow it in
    // the outbox.
    s.outbox.push_back({DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, d->number(), 0});
    rescan_locked(s, d->number());
  }
  publish(s);
  return true;
}

// Follows the current machine, opening the demo PC when none is open.
bool follow_machine(State& s) { return follow(s, machine::Current()); }

}  // namespace

// The static initialiser runs the lambda only once, so repeated calls install the hook and the
// listener just once.
void InstallMountManager() {
  static const bool installed = [] {
    // Device handles ask for a rescan after layout changes and raw writes to sector 0.
    SetRescanHook([](int disk) { RescanDisk(disk); });
    // A machine that becomes current is scanned at once, so its volumes and
    // letters exist before the first program call looks at them.
    machine::AddMachineChangedListener([](const std::shared_ptr<machine::Machine>& m) {
      auto& s = state();
      {
        std::lock_guard guard(s.lock);
        follow(s, m);
      }
      deliver(s);
    });
    return true;
  }();
  (void)installed;
}

// Reads the first 512 bytes; a smaller or unreadable volume is RAW. NTFS and exFAT are recognised
// by the name at byte 3 alone. FAT also needs the 0x55 0xAA signature, a sane parameter block and
// a jump instruction at byte 0.
std::string DetectFileSystem(BlockDevice& volume) {
  uint8_t b[512];
  if (volume.size() < sizeof b || !volume.read_at(0, b, sizeof b)) return "RAW";
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) return "NTFS";
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) return "exFAT";
  if (b[510] != 0x55 || b[511] != 0xAA) return "RAW";
  // FAT: the BIOS parameter block must be sane; the type follows from the cluster count.
  uint32_t bytes_per_sector = ReadLe16(b + 11);
  uint32_t per_cluster = b[13];
  uint32_t reserved = ReadLe16(b + 14);
  uint32_t fats = b[16];
  uint32_t root_entries = ReadLe16(b + 17);
  // A zero 16-bit field means the value is in the 32-bit field instead.
  uint32_t total = ReadLe16(b + 19) ? ReadLe16(b + 19) : ReadLe32(b + 32);
  uint32_t fat_size = ReadLe16(b + 22) ? ReadLe16(b + 22) : ReadLe32(b + 36);
  bool pow2_bps = bytes_per_sector >= 512 && bytes_per_sector <= 4096 && (bytes_per_sector & (bytes_per_sector - 1)) == 0;
  bool pow2_spc = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
  if (!pow2_bps || !pow2_spc || reserved == 0 || fats == 0 || fats > 4 || fat_size == 0 || total == 0)
    return "RAW";
  if (b[0] != 0xEB && b[0] != 0xE9) return "RAW";
  // Root entries are 32 bytes each, rounded up to whole sectors: 512 entries on 512-byte sectors
  // take 32 sectors.
  uint64_t root_sectors = (uint64_t(root_entries) * 32 + bytes_per_sector - 1) / bytes_per_sector;
  uint64_t meta = uint64_t(reserved) + uint64_t(fats) * fat_size + root_sectors;
  if (meta >= total) return "RAW";
  // Example: 512-byte sectors, 8 per cluster, 32 reserved, 2 FATs of 1000 sectors, no root entries
  // and 1,000,000 sectors in total give meta 2032 and 124,746 clusters, so the volume is FAT32.
  uint64_t clusters = (total - meta) / per_cluster;
  if (clusters < 4085) return "FAT12";
  if (clusters < 65525) return "FAT16";
  return "FAT32";
}

// Example: signature 0x12345678 at offset 1048576 gives 78 56 34 12 00 00 10 00 00 00 00 00, four
// signature bytes then eight offset bytes, both little-endian.
std::vector<uint8_t> MountedDeviceIdForMbr(uint32_t disk_signature, uint64_t offset) {
  std::vector<uint8_t> id(12);
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(disk_signature >> (8 * i));
  for (int i = 0; i < 8; ++i) id[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
  return id;
}

std::vector<uint8_t> MountedDeviceIdForGpt(const GUID& partition_id) {
  std::vector<uint8_t> id(8 + sizeof(GUID));
  std::memcpy(id.data(), "DMIO:ID:", 8);
  std::memcpy(id.data() + 8, &partition_id, sizeof(GUID));  // the GUID's bytes in stored order
  return id;
}

// Backslashes of the enumeration id become '#', and the text is stored as UTF-16LE bytes, two per
// character, with no terminator.
std::vector<uint8_t> MountedDeviceIdForWholeDisk(const std::u16string& enum_id) {
  std::u16string text = u"\\??\\";
  for (WCHAR c : enum_id) text += c == u'\\' ? u'#' : c;
  text += u"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";  // the disk device interface class
  std::vector<uint8_t> id;
  for (WCHAR c : text) {
    id.push_back(static_cast<uint8_t>(c & 0xFF));
    id.push_back(static_cast<uint8_t>(c >> 8));
  }
  return id;
}

// The salt enters both seeds, so each salt gives a different GUID for the same id. The same id and
// salt always give the same GUID.
GUID VolumeGuidFromId(const std::vector<uint8_t>& id, uint32_t salt) {
  uint64_t a = fnv1a(id, 0x766f6c756d65ull + salt);
  uint64_t b = fnv1a(id, 0x6775696473ull + (uint64_t(salt) << 32));
  GUID g;
  g.Data1 = static_cast<DWORD>(a >> 32);
  g.Data2 = static_cast<WORD>(a >> 16);
  g.Data3 = static_cast<WORD>((a & 0x0FFF) | 0x4000);  // version 4 layout
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(b >> (8 * i));
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

// The result is 49 characters of lower-case hex with a trailing backslash, so the 64-byte buffer
// holds it.
std::u16string VolumeGuidPath(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\\", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return u16(text);
}

// The 28-bit hash of the serial and disk number keeps the ids of otherwise identical disks apart.
// ATA models are padded with '_' to 40 characters and revisions to 8. Other buses take the SCSI
// form, ending in the disk number times 100 in six digits, e.g. 000200 for disk 2.
std::u16string DiskEnumId(const machine::Disk& disk) {
  const auto& c = disk.config();
  std::vector<uint8_t> seed(c.serial.begin(), c.serial.end());
  seed.push_back(static_cast<uint8_t>(disk.number()));
  char hash[16];
  std::snprintf(hash, sizeof hash, "%x", static_cast<unsigned>(fnv1a(seed, 0) & 0xFFFFFFF));
  std::string vendor = blanks_to_underscores(c.vendor);
  std::string product = blanks_to_underscores(c.product);
  std::string revision = blanks_to_underscores(c.revision);
  std::string serial = blanks_to_underscores(c.serial);
  std::string id;
  switch (c.bus) {
    case machine::BusType::Usb:
      id = "USBSTOR\\Disk&Ven_" + vendor + "&Prod_" + product + "&Rev_" + revision + "\\" + serial + "&0";
      break;
    case machine::BusType::Ata:
    case machine::BusType::Atapi: {
      std::string model = product;
      model.resize(std::max<size_t>(model.size(), 40), '_');
      std::string rev = revision;
      rev.resize(std::max<size_t>(rev.size(), 8), '_');
      id = "IDE\\Disk" + model + rev + "\\5&" + hash + "&0&0." + std::to_string(disk.number()) + ".0";
      break;
    }
    default: {
      char lun[16];
      std::snprintf(lun, sizeof lun, "%06d", disk.number() * 100);
      id = "SCSI\\Disk&Ven_" + vendor + "&Prod_" + product + "\\4&" + hash + "&0&" + lun;
      break;
    }
  }
  return u16(id);
}

// Setting the file system a volume already has keeps its generation. The new value reaches the
// published table at the next publish.
void NoteFileSystem(const std::u16string& guid_path, const std::string& file_system) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  for (auto& v : s.volumes) {
    if (v.guid_path != guid_path || v.file_system == file_system) continue;
    v.file_system = file_system;
    v.generation = s.next_generation++;
  }
}

void RescanDisk(int disk) {
  auto& s = state();
  {
    std::lock_guard guard(s.lock);
    // When follow has just scanned the whole machine, the pass and the single-disk rescan are
    // skipped. The table is published either way.
    if (!follow_machine(s)) {
      pass(s);
      rescan_locked(s, disk);
    }
    publish(s);
  }
  deliver(s);
}

void RescanAll() {
  auto& s = state();
  {
    std::lock_guard guard(s.lock);
    if (!follow_machine(s) && s.machine) {
      std::vector<int> numbers;
      for (auto& d : s.machine->disks()) numbers.push_back(d->number());
      // Disks that left the machine but still have present volumes are rescanned too; the scan
      // finds nothing and hides those volumes.
      for (auto& v : s.volumes)
        if (v.present && std::find(numbers.begin(), numbers.end(), v.disk) == numbers.end()) numbers.push_back(v.disk);
      pass(s);  // one pass for the whole sweep
      for (int n : numbers) rescan_locked(s, n);
    }
    publish(s);
  }
  deliver(s);
}

namespace {

void poll_disks(bool count_pass) {
  auto& s = state();
  {
    std::lock_guard guard(s.lock);
    if (!follow_machine(s) && s.machine) {
      auto changes = s.machine->poll();
      if (count_pass) pass(s);
      // Detached disks are handled before attached ones, so a number in both lists first loses its
      // old volumes and is then scanned afresh.
      for (int n : changes.detached) {
        rescan_locked(s, n);  // the disk is gone: its volumes vanish
        s.outbox.push_back({DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, n, 0});
      }
      for (int n : changes.attached) {
        s.outbox.push_back({DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, n, 0});
        rescan_locked(s, n);
      }
      if (!changes.empty()) write_disk_enum(s);
      // The pass counts down volumes on every disk, but only changed disks were rescanned, so
      // volumes elsewhere that reached zero are revealed here.
      reveal(s);
    }
    publish(s);
  }
  deliver(s);
}

}  // namespace

// PollDeviceChanges counts as a mount pass for hidden volumes. PollAttachedDisks only picks up
// attached and detached disks.
void PollDeviceChanges() { poll_disks(true); }
void PollAttachedDisks() { poll_disks(false); }

void EnsureMounted() {
  auto& s = state();
  {
    std::lock_guard guard(s.lock);
    follow_machine(s);
  }
  deliver(s);
}

int AddDeviceChangeListener(DeviceChangeListener listener) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  int id = s.next_listener++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveDeviceChangeListener(int id) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.listeners.erase(id);
}

DWORD LetterMask() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  follow_machine(s);
  return taken_letters(s);
}

// Gives a letter to a visible volume that has none; GUID paths compare case-insensitively. A
// letter outside A-Z gives ERROR_INVALID_PARAMETER before any delivery. An unknown path gives
// ERROR_FILE_NOT_FOUND, a taken letter ERROR_DIR_NOT_EMPTY, and a volume that already has a letter
// ERROR_INVALID_PARAMETER.
DWORD AssignLetter(WCHAR letter, const std::u16string& guid_path) {
  auto& s = state();
  DWORD result = ERROR_SUCCESS;
  {
    std::lock_guard guard(s.lock);
    follow_machine(s);
    letter = AsciiUpper(letter);
    if (letter < u'A' || letter > u'Z') return ERROR_INVALID_PARAMETER;
    Known* target = nullptr;
    for (auto& v : s.volumes)
      if (v.visible && AsciiUpper(v.guid_path) == AsciiUpper(guid_path)) target = &v;
    if (!target) {
      result = ERROR_FILE_NOT_FOUND;
    } else if (taken_letters(s) & (1u << (letter - u'A'))) {
      result = ERROR_DIR_NOT_EMPTY;
    } else if (target->letter) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      target->letter = letter;
      mount_registry::SetMountedDevice(dos_letter_name(letter), target->id);
      raise_volume(s, DBT_DEVICEARRIVAL, target->disk, letter);
      publish(s);
    }
  }
  deliver(s);
  return result;
}

// Only records the mapping, keyed by the upper-cased folder path; nothing is written to the
// registry, published or raised. The folder's first character must be a letter in use by a host
// drive or a visible volume.
DWORD AddFolderMountPoint(const std::u16string& folder, const std::u16string& guid_path) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  follow_machine(s);
  bool known = false;
  for (auto& v : s.volumes) known |= v.visible && AsciiUpper(v.guid_path) == AsciiUpper(guid_path);
  if (!known) return ERROR_FILE_NOT_FOUND;
  // The folder must lie on a volume that has a letter.
  WCHAR root = folder.empty() ? 0 : AsciiUpper(folder.substr(0, 1))[0];
  if (root < u'A' || root > u'Z' || !(taken_letters(s) & (1u << (root - u'A')))) return ERROR_PATH_NOT_FOUND;
  auto key = AsciiUpper(folder);
  if (s.folder_mounts.count(key)) return ERROR_DIR_NOT_EMPTY;
  s.folder_mounts[key] = guid_path;
  return ERROR_SUCCESS;
}

std::map<std::u16string, std::u16string> FolderMountPoints() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.folder_mounts;
}

// Listeners and the generation counter survive. With no machine served, the next call that follows
// the machine scans it from scratch.
void ResetMountManager() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.machine.reset();
  s.volumes.clear();
  s.folder_mounts.clear();
  s.outbox.clear();
  s.next_volume_number = 1;
  SetMountedVolumes({});
}
DRUM_FRESH_STATE_BY(Storage, [] { ResetMountManager(); });

}  // namespace platform::storage
