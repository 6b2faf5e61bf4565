// Which of the two disk numbers each routine below the pages takes, held by
// the compiler: a call with the right number compiles; one with the other
// number, or with a plain integer, does not. Compiled by ctest on its own
// (tests/disk/CMakeLists.txt): as it is, and with a writer's overload that
// takes a plain integer (DRUM_CHECK_INT_OVERLOAD, DRUM_CHECK_ENGINE_INT_OVERLOAD)
// or the other number (DRUM_CHECK_LISTED_OVERLOAD,
// DRUM_CHECK_ENGINE_PHYSICAL_OVERLOAD) declared first, which must stop it. An
// overload like those, or a conversion between the numbers, on any routine
// below stops this file's compile. The disk layer's routines come first, then
// the clone engine's and the repair's that write to a disk.
#include <cstdint>
#include <type_traits>

#include "disk/disk_access.h"
#include "disk/disk_hold.h"
#include "disk/disk_map.h"
#include "disk/drive_layout_table.h"
#include "disk/gpt_backup_move.h"
#include "disk/layout_clearing.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/raw_fat.h"
#include "disk/volume_locks.h"
#include "mainapp/clone_engine/clone_stage_calls.h"
#include "mainapp/clone_engine/layout_writer.h"
#include "mainapp/clone_engine/partition_range_copy.h"
#include "mainapp/clone_engine/raw_copy.h"
#include "mainapp/clone_engine/raw_target.h"
#include "mainapp/diagnostics/disk_health_page.h"
#include "mainapp/diagnostics/drive_properties.h"
#include "mainapp/repair/bcd_repair.h"
#include "mainapp/repair/boot_code.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/disk_numbers.h"

// What the check is there to refuse: a writer that takes any number.
#if defined(DRUM_CHECK_INT_OVERLOAD)
HANDLE OpenDiskReadWrite(int32_t disk);
#endif
#if defined(DRUM_CHECK_LISTED_OVERLOAD)
HANDLE OpenDiskForBulkWrites(ListedDiskIndex disk);
#endif
#if defined(DRUM_CHECK_ENGINE_INT_OVERLOAD)
bool BuildDestinationLayout(JobReport* report, int32_t disk, void* layout, int32_t count);
#endif
#if defined(DRUM_CHECK_ENGINE_PHYSICAL_OVERLOAD)
bool CopyDiskSectors(JobReport* report, PhysicalDiskNumber source, PhysicalDiskNumber destination, RawPass pass);
#endif

namespace {

// Neither number becomes the other or a plain integer, nor comes from one, without saying so.
static_assert(!std::is_convertible_v<ListedDiskIndex, PhysicalDiskNumber>);
static_assert(!std::is_convertible_v<PhysicalDiskNumber, ListedDiskIndex>);
static_assert(!std::is_convertible_v<int32_t, PhysicalDiskNumber>);
static_assert(!std::is_convertible_v<int32_t, ListedDiskIndex>);
static_assert(!std::is_convertible_v<PhysicalDiskNumber, int32_t>);
static_assert(!std::is_convertible_v<ListedDiskIndex, int32_t>);

// Each concept: the routine called with `n` as its disk.
template <class N> concept OpensForWriting = requires(N n) { OpenDiskReadWrite(n); };
template <class N> concept OpensForBulkWrites = requires(N n) { OpenDiskForBulkWrites(n); };
template <class N> concept OpensForReading = requires(N n) { OpenDiskRead(n); };
template <class N> concept OpensAHandle = requires(N n) { OpenDiskHandle(n); };
template <class N> concept ClearsTheLayout = requires(N n) { ClearDiskLayout(n, false); };
template <class N> concept MovesTheGptBackup = requires(N n) { MoveGptBackupToDiskEnd(n); };
template <class N> concept WritesAFat32File = requires(N n, const char* b) { WriteFat32FileByChain(n, 0, b, 0); };
template <class N> concept AppliesALayout = requires(N n, void* layout) { ApplyDriveLayout(n, layout); };
template <class N> concept RegistersTheBootIniFix = requires(N n) { RegisterBootIniFix(0, n); };
template <class N> concept HoldsTheDisk = requires(WholeDiskHold h, N n) { h.Take(n); };
template <class N> concept ReadsTheLayout = requires(N n, void* buffer) { QueryDriveLayout(n, buffer); };
template <class N> concept ReadsThePartitions = requires(N n, PartitionEntry* out) { ReadPartitionList(out, n); };
template <class N>
concept ReadsThePartitionsBasic = requires(N n, PartitionEntry* out) { ReadPartitionListBasic(out, n); };
template <class N> concept AsksTheMultiplier = requires(N n) { SectorMultiplierOf(n); };
template <class N> concept LocksTheDiskVolumes = requires(VolumeLocks& locks, N n) { locks.LockDiskVolumes(n); };
// The diagnostics' readings of one drive.
template <class N> concept SumsTheUsedSpace = requires(N n) { SumUsedSpaceOfDisk(n); };
template <class N> concept ReadsTheDrive = requires(SmartReader& reader, N n) { DriveReading(reader, n); };
// Lookups by listed index.
template <class N> concept LooksUpThePhysicalNumber = requires(N n) { ListedPhysicalDisk(n); };
template <class N> concept LooksUpTheListedSize = requires(N n) { ListedSize(n); };
template <class N> concept BuildsTheDiskMap = requires(N n, DiskMapItem* items) { BuildDiskMap(n, items, false); };
// The clone engine's writers: the layout writer's entry points, the raw copy
// (whose range names its disks), the partition-range copy (whose job holds
// that range), the raw target's preparation, and the repair's writes.
template <class N>
concept WritesTheSingleEntryLayout = requires(N n, void* layout) { WriteSingleEntryLayout(n, layout); };
template <class N>
concept BuildsTheDestinationLayout = requires(JobReport* r, N n, void* l) { BuildDestinationLayout(r, n, l, 0); };
template <class N>
concept CreatesTheDestinationLayout = requires(JobReport* r, N n) { CreateDestinationLayout(r, n, n); };
template <class N>
concept CopiesDiskSectors = requires(JobReport* r, N n) { CopyDiskSectors(r, n, n, RawPass::Copy); };
template <class N>
concept CopiesPartitionSectors = requires(JobReport* r, N n) { CopyPartitionSectors(r, n, n, 0, RawPass::Copy); };
template <class N> concept NamesARawRange = requires(N n) { RawRange{n, n, 0, 0, 0}; };
template <class N> concept NamesARangeJob = requires(N n) { PartitionRangeJob{RawRange{n, n, 0, 0, 0}}; };
template <class N> concept PreparesARawTarget = requires(N n) { PrepareRawTarget(n, 0, 0, false); };
template <class N> concept TransplantsBootCode = requires(N n) { TransplantBootCodeStage(n, 0, n, 0); };
template <class N> concept SetsAPartitionType = requires(N n) { SetPartitionTypeByte(n, 0, 0); };
template <class N> concept WritesTheEspImage = requires(N n) { WriteEspImage(n); };
template <class N> concept CopiesTheBootCode = requires(N n) { CopyMbrBootCode(n, n); };

// The routine takes `Right` and neither the other number nor a plain integer.
#define TAKES_ONLY(Concept, Right, Wrong)                                                            \
  static_assert(Concept<Right>, #Concept " takes a " #Right);                                        \
  static_assert(!Concept<Wrong>, #Concept " must not take a " #Wrong);                               \
  static_assert(!Concept<int32_t>, #Concept " must not take a plain int32_t");                        \
  static_assert(!Concept<int>, #Concept " must not take a plain int")

TAKES_ONLY(OpensForWriting, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(OpensForBulkWrites, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(OpensForReading, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(OpensAHandle, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(ClearsTheLayout, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(MovesTheGptBackup, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(WritesAFat32File, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(AppliesALayout, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(RegistersTheBootIniFix, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(HoldsTheDisk, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(ReadsTheLayout, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(ReadsThePartitions, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(ReadsThePartitionsBasic, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(AsksTheMultiplier, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(LocksTheDiskVolumes, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(SumsTheUsedSpace, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(ReadsTheDrive, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(LooksUpThePhysicalNumber, ListedDiskIndex, PhysicalDiskNumber);
TAKES_ONLY(LooksUpTheListedSize, ListedDiskIndex, PhysicalDiskNumber);
TAKES_ONLY(BuildsTheDiskMap, ListedDiskIndex, PhysicalDiskNumber);

TAKES_ONLY(WritesTheSingleEntryLayout, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(BuildsTheDestinationLayout, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(CreatesTheDestinationLayout, ListedDiskIndex, PhysicalDiskNumber);
TAKES_ONLY(CopiesDiskSectors, ListedDiskIndex, PhysicalDiskNumber);
TAKES_ONLY(CopiesPartitionSectors, ListedDiskIndex, PhysicalDiskNumber);
TAKES_ONLY(NamesARawRange, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(NamesARangeJob, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(PreparesARawTarget, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(TransplantsBootCode, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(SetsAPartitionType, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(WritesTheEspImage, PhysicalDiskNumber, ListedDiskIndex);
TAKES_ONLY(CopiesTheBootCode, ListedDiskIndex, PhysicalDiskNumber);

}  // namespace
