// content.h -- the generator of the game data that ships with the program:
// a fresh build rides without any download.
//
// Owns:      nothing at run time; kessrun_content writes files and exits.
// Depends:   the standard library; the images use the render PNG writer,
//            the shapes the bike geometry of sim/; the fonts FreeType and
//            a DejaVu font of the system (build time only).
// Called by: content/main.cpp, run by the build into the build directory
//            (the game data directory of the built kessrun), and by
//            `make install` into the installed data directory; the icon
//            by the build for the desktop launcher.
// Lifetime:  one run per build of the generator. Every function here is
//            deterministic (fixed seeds, no clock), so a rerun writes the
//            same bytes.
//
// One function per kind of content; each writes below out_dir and returns
// false (after a line on standard error) when a file cannot be written.
#pragma once

// The starter tracks: a flat practice field, an outdoor motocross track
// (with hay bales along a berm and a flag tower as statues) and a stadium
// supercross track, each a complete folder under out_dir/tracks/ (with its
// own sky box, the sun painted where its lighting puts it), with banners
// beyond the track's edge as statues and trees well away from it as
// billboards on the two outdoor tracks, with
// the riding lines of computer riders for every skill ("lines_novice",
// "lines_amateur", "lines_expert"). `line_tests` names a file of test
// statistics for those lines, from headless practice sessions
// (tools/learn-lines.sh writes it beside this generator); a file's lines
// take them when the statistics were made on exactly those lines, else they
// go out untested. Null: untested.
[[nodiscard]] bool generate_tracks(const char *out_dir, const char *line_tests = nullptr);

// One points series over the starter tracks, "series/starter.series":
// seven computer riders, five events in three rounds.
[[nodiscard]] bool generate_series(const char *out_dir);

// The collision shapes the bike models name: "generic_frame.shp",
// "generic_fork_upper.shp", "generic_fork_lower.shp", "generic_swingarm.shp",
// "front_wheel.shp", "rear_wheel.shp" and "generic_rider.shp", made from the
// shared bike geometry; and those of the track objects: "startgate.shp"
// (every starting-gate piece), "haybale.shp", "flagtower.shp" and
// "banner.shp" (statues).
[[nodiscard]] bool generate_shapes(const char *out_dir);

// The ".jm" models and their textures: per bike model "<base>_frame.jm",
// "_fork_upper.jm", "_fork_lower.jm" (each with "_lod5" and "_lod7"), "_swingarm.jm",
// "_frontplate.jm", "_sideplates.jm" and the graphics "<base>.png",
// "<base>-alt1.png", "<base>-alt2.png"; the shared wheels, rider body
// (skinned to nine bones), first-person body, rider plate and helmet with
// their "_lod5" and "_lod7" companions; riding-gear, helmet and wheel colour schemes;
// the starting-gate piece, hay bale and flag tower with their textures, and
// the banner "banner.jm" (its texture is one of the images).
[[nodiscard]] bool generate_models(const char *out_dir);

// The images the drawing needs: "ground-hardpack.png", "ground-loam.png",
// "ground-sand.png", "ground-grass.png"; the sky box "sky-n.ppm", "sky-e.ppm",
// "sky-s.ppm", "sky-w.ppm", "sky-u.ppm" and its reflection map "sky-env.ppm"
// (the names a lighting file without sky lines falls back to); the roost
// clod "roost.png", the tyre mark "treadmark.png", the lens-flare elements
// "flare-glow.png", "flare-ring.png", "flare-disc.png"; the head-up images
// "tach.png", "pitboard.png", "title.png" (the gear image is the fonts');
// the track side's
// tree billboards "tree-conifer.png" and "tree-leafy.png" (with alpha) and
// the banner cloth "banner.png". PNG through the
// render image writer, the sky as binary PPM.
[[nodiscard]] bool generate_images(const char *out_dir);

// The program's icon for the desktop launcher: a square RGBA PNG of `size`
// pixels (16..1024) at `path`.
[[nodiscard]] bool generate_icon(const char *path, int size);
// The fonts, rendered through FreeType from the system's DejaVu Sans Bold:
// "font.png" (the 94 printable ASCII characters '!'..'~' in code order),
// "numbers.png" and "numbers-condensed.png" (the digits 0..9, black inside
// a white rim, for the number plates), each with marker pixels at its glyph
// cells; and the gear image "shifter.png" (gears 1..9 in a 3x3 grid).
[[nodiscard]] bool generate_fonts(const char *out_dir);
// The engine sounds: for each class ("50", "125", "250", "250f", "450f") the
// definition "default<class>.braap", its sound table "sounds/<class>.soundtable"
// and recordings "sounds/<class>_r<row>_c<column>.raw", synthesised from a
// model of combustion pulses ringing in the engine and the exhaust.
[[nodiscard]] bool generate_sounds(const char *out_dir);
