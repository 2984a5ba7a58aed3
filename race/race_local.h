// race_local.h -- private to race/: helpers shared by its files.
#pragma once

#include "race/race.h"

// Turns a statue into a starting-gate piece raised by `up`: its heading
// about the vertical, tilted about its hinge (the piece's own x axis).
void tilt_gate_object(const starting_gate &g, track_objects *objects);
