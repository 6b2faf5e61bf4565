/*
 * Snapshots the wizard records and the listed-disk table into a CloneRunInputs: the run kind and
 * whole-disk fields first, then, only for a single-partition run, the drive texts and the
 * destination partition's position scaled into 512-byte units.
 */
#include "mainapp/clone_engine/clone_run_inputs.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "disk/listed_disks.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "program_support/shell_state.h"

namespace {

// The drive text ("C:") of a partition's letter, empty without one.
CString DriveText(int32_t letter) {
  // Clearing bit 0x20 upper-cases a letter ('c', 0x63, gives 'C', 0x43); values at or below a
  // space give an empty text.
  return letter > u' ' ? CString(static_cast<WCHAR>(letter & ~0x20)) + u":" : CString();
}

}  // namespace

CloneRunInputs ReadCloneRunInputs() {
  CloneRunInputs in;
  in.basicDuplication = CloneSettings.basicDuplication != 0;
  // Partition mode wins over basic duplication; with neither set the run is sector by sector.
  in.kind = CloneSettings.partitionMode ? CloneRunKind::SinglePartition
            : in.basicDuplication      ? CloneRunKind::BasicWholeDisk
                                        : CloneRunKind::SectorBySector;
  in.source = CloneSettings.copySourceDisk;
  in.destination = CloneSettings.chosenDestinationDisk;
  in.sourcePhysical = ListedPhysicalDisk(in.source);
  in.destinationPhysical = ListedPhysicalDisk(in.destination);
  in.badSectorScan = CloneSettings.badSectorScan != 0;
  in.verify = CloneSettings.verifyAfterCopy != 0;
  in.convertToGpt = CloneSettings.convertToGpt != 0;
  in.sourceIsGpt = CloneSettings.sourceIsGpt != 0;
  in.winPE = ShellState.winPEMode;
  if (in.kind != CloneRunKind::SinglePartition) return in;
  // The descriptions end in sizes, not in drive texts: the texts come from
  // the letters.
  in.sourceDrive = DriveText(CloneSettings.sourceLetter);
  in.destinationDrive = DriveText(DestinationSelection.driveLetter);
  in.partitionDisk = DestinationSelection.diskNumber;
  // A multiplier below 1 counts as 1; with 8, start sector 100 becomes 800 units and the sector
  // size 4096 bytes.
  const uint64_t m = static_cast<uint64_t>(std::max(SectorMultiplierOf(in.partitionDisk), 1));
  in.partitionStart = DestinationSelection.startSector * m;
  in.partitionUnits = DestinationSelection.sectorCount * m;
  // A zero planned length falls back to the partition's own length.
  in.plannedUnits = CloneSettings.destinationPlannedLength ? CloneSettings.destinationPlannedLength : in.partitionUnits;
  in.partitionSectorBytes = static_cast<uint32_t>(m * 512);
  return in;
}
