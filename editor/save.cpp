// Saving the edited track (staged, then backed up and renamed into place),
// "edinfo", the POV-Ray scene export and new flat tracks.

#include "editor/editor_local.h"

#include "files/files.h"
#include "platform/platform.h"
#include "race/race.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Files are written under "<home>/.editor-saving/<folder>" first, beside
// the track tree rather than in it, so the track list never sees them.
constexpr const char *k_staging = ".editor-saving/";
// Every file a save may write, in the order they are moved into place.
constexpr const char *k_saved_files[] = {"billboards",    "timing_gates", "terrain.hf", "terrain.png", "shading.ppm",
                                         "shadingx2.ppm", "tilemap",      "decals",     "statues",     "edinfo"};

// The home directory's path of a data folder ("tracks/x" -> ".../tracks/x").
std::string home_path(const std::string &folder)
{
    // A null home from search_dir gives an empty path, which callers take to mean no home folder.
    const char *home = search_dir(0);
    return home ? std::string(home) + folder : std::string();
}

bool exists_in_home(const std::string &folder, const char *file)
{
    std::string p = home_path(folder);
    // Without a home folder nothing is taken to exist there.
    return !p.empty() && velk_path_exists((p + "/" + file).c_str());
}

// Copies a data name to "@<to>"; false when it cannot be read or written whole.
bool copy_data(const std::string &from, const std::string &to)
{
    data_file_ptr in(data_open(from.c_str(), "rb"));
    if (!in)
        return false;
    data_file_ptr out(data_open(to.c_str(), "wb"));
    if (!out)
        return false;
    // The data is copied in 64 KiB blocks. A short write or a failed flush makes the copy fail, so
    // a partial copy is never reported as a success.
    std::vector<uint8_t> block(65536);
    size_t n;
    while ((n = data_read(in.get(), block.data(), block.size())) > 0)
        if (data_write(out.get(), block.data(), n) != n)
            return false;
    return data_flush(out.get()) == 0;
}

// Keeps the current version of a track file as the first free "file.~N~"
// in the home folder. True when there was nothing to keep.
bool keep_backup(const std::string &folder, const char *file)
{
    std::string name = "@" + folder + "/" + file;
    {
        // The probe is scoped so the file is closed again before it is copied.
        data_file_ptr probe(data_open(name.c_str(), "rb"));
        if (!probe)
            return true;
    }
    // Only the home folder is checked for backup names. With file.~1~ and file.~2~ present,
    // file.~3~ is written. When all 9999 names are taken, the save fails.
    for (int n = 1; n <= 9999; ++n) {
        std::string backup = std::string(file) + ".~" + std::to_string(n) + "~";
        if (exists_in_home(folder, backup.c_str()))
            continue;
        return copy_data(name, "@" + folder + "/" + backup);
    }
    return false;
}

void remove_staging(const std::string &folder)
{
    std::string dir = home_path(k_staging + folder);
    if (dir.empty())
        return;
    // Both each final name and its ".tmp" name are removed, and failures are ignored because most
    // of them will not exist.
    for (const char *f : k_saved_files) {
        (void)velk_remove((dir + "/" + f).c_str());
        (void)velk_remove((dir + "/" + f + ".tmp").c_str());
    }
}

// Writes every file into the staging folder; false at the first failure.
bool write_staged(editor_state *e, const std::string &stage)
{
    const editor_track &t = e->track;
    if (t.objects) {
        // The objects are saved from a copy pointed at the staging folder, so marking gate pieces
        // as flaggers leaves the edited statues untouched.
        track_objects copy = *t.objects;
        copy.folder = stage;
        // The starting-gate pieces are written with the gates, not as statues.
        for (size_t s = 0; s < copy.statues.size(); ++s)
            if (editor_is_gate_piece(*e, int(s)))
                copy.statues[s].flagger = true;
        if (!save_billboards(&copy, t.terrain))
            return false;
        // Timing is written only when it is valid or holds gates or checkpoints. An empty one
        // leaves no timing file to stage.
        if (t.timing && (t.timing->valid || !t.timing->gates.empty() || !t.timing->checkpoints.empty()) &&
            !write_timing(*t.timing, stage.c_str()))
            return false;
        static const track_lighting k_default_light;
        if (!terrain_save(t.terrain, stage.c_str(), t.lighting ? *t.lighting : k_default_light))
            return false;
        if (!save_statues(&copy, t.terrain))
            return false;
    } else if (!terrain_save(t.terrain, stage.c_str(), t.lighting ? *t.lighting : track_lighting{})) {
        return false;
    }
    // The gradients go last, into "edinfo" beside the other staged files.
    if (!editor_write_edinfo(e->gradients, (stage + "/edinfo").c_str())) {
        velk_say(VELK_LINE, "Can't open 'edinfo'\n");
        return false;
    }
    return true;
}

}  // namespace

bool editor_save(editor_state *e)
{
    Terrain *t = e->track.terrain;
    if (!t || !t->loaded || t->frozen || e->track.folder.empty())
        return false;
    // Pending edits are committed before anything is written. Leftovers from an earlier failed
    // save are cleared so they cannot be mistaken for new files.
    editor_commit(e);
    const std::string folder = e->track.folder;
    const std::string stage = "@" + std::string(k_staging) + folder;
    remove_staging(folder);
    bool ok = write_staged(e, stage);
    // Only when every file is written are the old ones kept and replaced.
    std::vector<const char *> staged;
    // Only files this save actually staged are backed up and moved, so files of the track that
    // were not written stay in place.
    for (const char *f : k_saved_files)
        if (ok && exists_in_home(k_staging + folder, f))
            staged.push_back(f);
    for (const char *f : staged) {
        if (ok && !keep_backup(folder, f)) {
            velk_say(VELK_LINE, "Can't keep a backup of '%s'", f);
            ok = false;
        }
    }
    // A track of the game data gets its folder in the home directory.
    if (ok && !velk_make_dirs_for((home_path(folder) + "/terrain.hf").c_str())) {
        velk_say(VELK_LINE, "Can't make the folder %s", folder.c_str());
        ok = false;
    }
    for (const char *f : staged) {
        // Once ok turns false, the remaining renames are skipped.
        if (ok && !data_rename((stage + "/" + f).c_str(), ("@" + folder + "/" + f).c_str())) {
            velk_say(VELK_LINE, "Can't replace '%s'", f);
            ok = false;
        }
    }
    // Staging is cleared whether the save worked or not.
    remove_staging(folder);
    if (!ok) {
        velk_say(VELK_LINE, "Track not saved: the files of %s are as they were", folder.c_str());
        e->status = "Not saved!";
        return false;
    }
    e->status = "Saved!";
    return true;
}

// ---------------------------------------------------------------- edinfo

bool editor_write_edinfo(const std::vector<gradient> &g, const char *path)
{
    data_file_ptr f(data_open(path, "wb"));
    if (!f)
        return false;
    bool ok = true;
    for (const gradient &gr : g) {
        // Short-circuiting stops writing after the first failed line. A gradient is a line such as
        // "add_gradient 0.000000 0.000000 10.000000 0.000000" followed by one "add_point type s h"
        // line per point.
        ok = ok && data_printf(f.get(), "add_gradient %f %f %f %f\n", double(gr.x0), double(gr.z0), double(gr.x1),
                               double(gr.z1)) >= 0;
        for (const gradient_point &p : gr.points)
            ok = ok && data_printf(f.get(), "add_point %d %f %f\n", p.type, double(p.s), double(p.h)) >= 0;
    }
    return ok && data_flush(f.get()) == 0;
}

void editor_read_edinfo(std::vector<gradient> *g, const char *path)
{
    // A missing or unreadable file leaves no gradients.
    g->clear();
    std::unique_ptr<char, void (*)(char *)> text(file_to_string(path), [](char *p) { kr_free(p); });
    if (!text)
        return;
    const char *p = text.get();
    while (*p) {
        const char *end = std::strchr(p, '\n');
        std::string line(p, end ? size_t(end - p) : std::strlen(p));
        p = end ? end + 1 : p + line.size();
        float a, b, c, d;
        int type;
        // The leading space in each format lets lines begin with whitespace. A gradient with a
        // non-finite coordinate is skipped, so any points after it join the last gradient that was
        // accepted.
        if (std::sscanf(line.c_str(), " add_gradient %f %f %f %f", &a, &b, &c, &d) == 4) {
            if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d)))
                continue;
            g->push_back({a, b, c, d, {}});
        } else if (std::sscanf(line.c_str(), " add_point %d %f %f", &type, &a, &b) == 3 && !g->empty() &&
                   std::isfinite(a) && std::isfinite(b) && g->back().points.size() < 65536) {
            auto &pts = g->back().points;
            // Any type other than 1 is read as 0. Points are inserted after equal positions, which
            // keeps them sorted by s and keeps ties in file order. Each gradient is capped at
            // 65536 points, and points before any gradient are dropped.
            gradient_point pt{type == 1 ? 1 : 0, a, b};
            pts.insert(std::upper_bound(pts.begin(), pts.end(), pt,
                                        [](const gradient_point &x, const gradient_point &y) { return x.s < y.s; }),
                       pt);
        }
    }
}

// ---------------------------------------------------------------- POV-Ray

bool editor_export_pov(const editor_state &e, const char *path)
{
    const Terrain *t = e.track.terrain;
    if (!t || !t->loaded)
        return false;
    data_file_ptr f(data_open(path, "wb"));
    if (!f) {
        velk_say(VELK_LINE, "Can't open '%s'", path);
        return false;
    }
    data_file *out = f.get();
    bool ok = true;
    auto put = [&ok](int n) { ok = ok && n >= 0; };
    const track_lighting light;
    // Without track lighting, a default-built track_lighting supplies the sun.
    const std::array<float, 3> &sun = e.track.lighting ? e.track.lighting->sun_vector : light.sun_vector;
    put(data_printf(out, "// %s\n#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n", e.track.folder.c_str()));
    // The camera sits above the middle of the terrain, one extent higher than the highest point,
    // and looks down at the centre at the lowest height.
    put(data_printf(out, "camera { location <%f, %f, %f> look_at <%f, %f, %f> }\n", double(t->extent / 2),
                    double(t->max_height + t->extent), double(-t->extent * 0.25f), double(t->extent / 2),
                    double(t->min_height), double(t->extent / 2)));
    // Scaling the sun vector by 100000 puts the light far away, so it acts like sunlight.
    put(data_printf(out, "light_source { <%f, %f, %f> color rgb 1 }\n", double(sun[0] * 100000),
                    double(sun[1] * 100000), double(sun[2] * 100000)));
    // The terrain: two triangles per grid cell (z is negated: POV-Ray is left-handed).
    put(data_printf(out, "// terrain: %s %d x %d samples, spacing %f\n#declare Terrain = mesh {\n",
                    e.track.folder.c_str(), t->dim, t->dim, double(t->spacing)));
    auto v = [t](int i, int j) {
        // Heights are stored row by row: sample (i, j) is at j × dim + i.
        return std::array<double, 3>{double(i) * t->spacing, t->heights[size_t(j) * size_t(t->dim) + size_t(i)],
                                     -double(j) * t->spacing};
    };
    for (int j = 0; j + 1 < t->dim && ok; ++j) {
        for (int i = 0; i + 1 < t->dim; ++i) {
            // Each cell is split along its a–d diagonal into triangles a, b, d and a, d, c. After
            // a failed write, the loop stops at the next row.
            auto a = v(i, j), b = v(i + 1, j), c = v(i, j + 1), d = v(i + 1, j + 1);
            put(data_printf(
                out, "triangle{<%g,%g,%g>,<%g,%g,%g>,<%g,%g,%g>}triangle{<%g,%g,%g>,<%g,%g,%g>,<%g,%g,%g>}\n", a[0],
                a[1], a[2], b[0], b[1], b[2], d[0], d[1], d[2], a[0], a[1], a[2], d[0], d[1], d[2], c[0], c[1], c[2]));
        }
    }
    put(data_printf(out, "}\nobject { Terrain pigment { color rgb <0.55, 0.45, 0.3> } }\n"));
    if (const track_objects *o = e.track.objects) {
        for (size_t s = 0; s < o->statues.size(); ++s) {
            const statue &st = o->statues[s];
            put(data_printf(out, "// statue %zu: model %s texture %s\n", s, st.model_name.c_str(),
                            st.texture_name.c_str()));
            put(data_printf(out,
                            "object { sphere { <0, 1, 0>, 1 } rotate <0, %f, 0> translate <%f, %f, %f> "
                            "pigment { color rgb <0.8, 0.8, 0.8> } }\n",
                            double(st.angle) * 57.29578, double(st.x), double(st.y), double(-st.z)));
        }
        for (size_t b = 0; b < o->billboards.size(); ++b) {
            const billboard &bb = o->billboards[b];
            float w = bb.size * bb.aspect;
            put(data_printf(out, "// billboard %zu: texture %s\n", b, bb.texture_name.c_str()));
            // Billboards are 0.1-thick boxes of their width and size, coloured with their tint.
            put(data_printf(out, "box { <%f, %f, %f>, <%f, %f, %f> pigment { color rgb <%f, %f, %f> } }\n",
                            double(bb.x - w / 2), double(bb.y), double(-bb.z) - 0.05, double(bb.x + w / 2),
                            double(bb.y + bb.size), double(-bb.z) + 0.05, bb.r / 255.0, bb.g / 255.0, bb.b / 255.0));
        }
    }
    for (size_t d = 0; d < t->decals.size(); ++d) {
        const terrain_decal &dc = t->decals[d];
        if (dc.treadmark)
            continue;
        put(data_printf(out, "// decal %zu: texture %s\n", d, dc.texture_name.c_str()));
        // Decals are discs of radius size / 2, lifted 0.05 above the ground.
        put(data_printf(out, "disc { <%f, %f, %f>, y, %f pigment { color rgb 0.2 } }\n", double(dc.x),
                        double(terrain_height_at(t, dc.x, dc.z)) + 0.05, double(-dc.z), double(dc.size / 2)));
    }
    if (const race_timing *rt = e.track.timing) {
        for (size_t k = 0; k < rt->checkpoints.size(); ++k) {
            const checkpoint &c = rt->checkpoints[k];
            put(data_printf(out, "// timing gate %zu\n", k));
            // Each checkpoint becomes a red post 6 units tall.
            put(data_printf(out, "cylinder { <%f, %f, %f>, <%f, %f, %f>, 0.25 pigment { color rgb <1, 0, 0> } }\n",
                            double(c.x), double(c.y), double(-c.z), double(c.x), double(c.y + 6), double(-c.z)));
        }
    }
    return ok && data_flush(out) == 0;
}

// ---------------------------------------------------------------- new tracks

bool editor_track_name_ok(const char *name)
{
    // The name must be 1 to 64 characters with no path separators, no "..", no control characters
    // and no leading dot, so it stays a single visible folder name under tracks.
    if (!name || !*name || std::strlen(name) > 64)
        return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, ".."))
        return false;
    for (const char *p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32)
            return false;
    return name[0] != '.';
}

bool editor_track_exists(const char *name)
{
    std::string base = std::string("@tracks/") + name;
    // A track exists when either a plain or a gzipped heightfield is found.
    for (const char *f : {"/terrain.hf", "/terrain.hf.gz"}) {
        data_file_ptr probe(data_open((base + f).c_str(), "rb"));
        if (probe)
            return true;
    }
    return false;
}

bool editor_new_track(const char *name, int n, float spacing, int tile)
{
    if (!editor_track_name_ok(name)) {
        velk_say(VELK_LINE, "Bad track name '%s'", name ? name : "");
        return false;
    }
    if (editor_track_exists(name)) {
        velk_say(VELK_LINE, "Track '%s' exists already", name);
        return false;
    }
    if (n < 1 || n > 10 || !(spacing > 0.1f && spacing < 100.0f)) {
        velk_say(VELK_LINE, "Bad size for a new track");
        return false;
    }
    Terrain t;
    t.n = n;
    // The grid has 2^(n+1) + 1 samples per side and 2^n tiles per side. With n 3 and spacing 2,
    // that is 17 samples, 8 tiles and an extent of 32.
    t.dim = (1 << (n + 1)) + 1;
    t.tiles = 1 << n;
    t.spacing = spacing;
    t.inv_spacing = 1.0f / spacing;
    t.extent = spacing * float(t.dim - 1);
    t.heights.assign(size_t(t.dim) * size_t(t.dim), 0.0f);
    t.shadow.assign(t.heights.size(), 0);
    // The start tile is clamped to 0–3, the four surfaces written to "tileinfo".
    t.tilemap.assign(size_t(t.tiles) * size_t(t.tiles), uint8_t(std::clamp(tile, 0, 3)));
    t.loaded = true;
    std::string folder = std::string("@tracks/") + name;
    // The surfaces come from a generated starter track when there is one.
    static const char *const k_surfaces =
        "name hard-pack\ntexture @ground-hardpack.png\nfriction 1.1 0\nfriction 0.9 8\nfriction 0.75 30\naddtile\n"
        "name loam\ntexture @ground-loam.png\nfriction 1.25 0\nfriction 1.0 10\nfriction 0.85 30\naddtile\n"
        "name sand\ntexture @ground-sand.png\nfriction 0.95 0\nfriction 0.8 6\nfriction 0.7 25\naddtile\n"
        "name grass\ntexture @ground-grass.png\nfriction 0.9 0\nfriction 0.7 6\nfriction 0.55 25\naddtile\n";
    // Each file is written only if the one before it succeeded: terrain, then tileinfo, then desc
    // holding the name.
    bool ok = terrain_save(&t, folder.c_str(), track_lighting{});
    if (ok) {
        data_file_ptr f(data_open((folder + "/tileinfo").c_str(), "wb"));
        ok = f && data_printf(f.get(), "%s", k_surfaces) >= 0 && data_flush(f.get()) == 0;
    }
    if (ok) {
        data_file_ptr f(data_open((folder + "/desc").c_str(), "wb"));
        ok = f && data_printf(f.get(), "%s\n", name) >= 0 && data_flush(f.get()) == 0;
    }
    if (!ok)
        velk_say(VELK_LINE, "Can't write the new track '%s'", name);
    return ok;
}
