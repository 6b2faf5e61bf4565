/*
 * Defines the storage of the whole-disk plan's shared values: a scale of 1.0, zero counts and
 * sizes, and three empty disk maps, all listed together in DRUM_FRESH_STATE.
 */
#include "mainapp/clone_engine/clone_plan.h"

#include "platform/core/fresh_state.h"

double ScaleFactor = 1.0;
int32_t NewPartitionCount = 0;
uint8_t SinglePartitionMoved = 0;
uint64_t PlanSourceSectors = 0;
uint64_t PlanDestinationSectors = 0;
int32_t PlanSourcePartitions = 0;
uint64_t PlanRequiredSectors = 0;
uint64_t PlanPlannedSectors = 0;
DiskMapRecord SourceDiskMap;
DiskMapRecord DestinationDiskMap;
DiskMapRecord PlannedDiskMap;
DRUM_FRESH_STATE(ScaleFactor, NewPartitionCount, SinglePartitionMoved, PlanSourceSectors, PlanDestinationSectors,
                 PlanSourcePartitions, PlanRequiredSectors, PlanPlannedSectors, SourceDiskMap, DestinationDiskMap,
                 PlannedDiskMap);
