// core.h -- the application core: start-up, command line, shutdown and the
// frame loop with its fixed simulation clock; the track lifecycle, the
// views and the drawing of the riders (posed from their bodies); the points
// series of the run and the event in progress.
//
// Owns:      the program-lifetime state (start-up switches, the window, the
//            loop's clocks and statistics, the quit flag, the series list);
//            per track, each slot's rider graphics (model and texture handles).
// Depends:   platform (log, message lines, verbosity, clock, window,
//            events, input devices), files (data lookup, configuration,
//            bindings), hash (digests, the 3-vector kit), track, race, net (the
//            server connection), sim (the ride and the watched setup values),
//            render, audio (the output, the engines' voices), script, ui,
//            editor (the editor view).
// Called by: main() only; start-up sets the verbosity from the command
//            line (velk_set_verbosity) for every folder.
// Lifetime:  everything here lives from kessrun_main's start to its return.
#pragma once

#include <cstdint>

// One simulation tic: 1/128 s.
constexpr double TIC_LENGTH = 1.0 / 128.0;
constexpr int TICS_PER_SECOND = 128;

// The build's version text, logged at start-up.
inline constexpr const char *KESSRUN_VERSION = "2024-07-22-1670 snapshot";

// The program: start-up, frame loop, shutdown. Returns the process exit code.
int kessrun_main(int argc, char **argv);
