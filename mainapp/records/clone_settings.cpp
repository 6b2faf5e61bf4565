/*
 * Defines the one process-wide settings record the header declares.
 */
#include "mainapp/records/clone_settings.h"

#include "platform/core/fresh_state.h"

CloneSettingsRecord CloneSettings;
DRUM_FRESH_STATE(CloneSettings);
