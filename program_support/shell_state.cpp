/*
 * Defines the single program-wide ShellState instance the header declares.
 */
#include "program_support/shell_state.h"

#include "platform/core/fresh_state.h"

ShellStateRecord ShellState;
DRUM_FRESH_STATE(ShellState);
