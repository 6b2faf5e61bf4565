/*
 * Defines the deletion run's shared state: chosen method (starting at -1), abort and running
 * flags, start time and text, and first-sector snapshot, all registered with DRUM_FRESH_STATE.
 */
#include "mainapp/wipe/deletion_state.h"

#include "platform/core/fresh_state.h"

int32_t SelectedWipeMethod = -1;
uint8_t DeleteAbortRequested = 0;
uint8_t DeleteRunning = 0;
int64_t DeleteStartTime = 0;
CString DeleteStartText;
uint8_t DeleteSnapshotSector[kSnapshotBytes] = {};
DRUM_FRESH_STATE(SelectedWipeMethod, DeleteAbortRequested, DeleteRunning, DeleteStartTime, DeleteStartText,
                 DeleteSnapshotSector);
