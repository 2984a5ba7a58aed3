// The server's tracks: the rotation from the data index and each track's
// digest over the same files, in the same order, as a client's load feeds
// them: the terrain files, the timing gates, then every distinct shape the
// statues name (the starting-gate pieces first).

#include "files/files.h"
#include "hash/hash.h"
#include "race/race.h"
#include "server/server.h"
#include "track/track.h"

namespace {

void digest_file(ripemd160_ctx *c, const std::string &name)
{
    data_file *f = data_open(name.c_str(), "rb");
    if (!f)
        return;
    uint8_t block[16384];
    size_t n;
    while ((n = data_read(f, block, sizeof block)) > 0)
        ripemd160_feed(c, block, n);
    data_close(f);
}

}  // namespace

bool server_track_digest(const std::string &folder, std::array<uint8_t, 20> *out)
{
    std::string base = "@" + folder;
    if (!data_exists((folder + "/terrain.hf").c_str()) && !data_exists((folder + "/terrain.hf.gz").c_str()))
        return false;
    ripemd160_ctx c;
    ripemd160_start(&c);
    for (const char *f : track_digest_files())
        digest_file(&c, base + f);
    track_objects objects;
    track_objects_reset(&objects, base.c_str());
    race_timing timing;  // its starting-gate pieces are statues too, before the others
    (void)read_timing(&timing, base.c_str(), &objects, nullptr);
    load_statues(&objects, nullptr);
    for (const std::string &shape : track_digest_shapes(objects))
        digest_file(&c, shape);
    ripemd160_finish(&c, out->data());
    return true;
}

bool server_load_tracks(const server_options &o, std::vector<server_track> *out)
{
    out->clear();
    const char *const *names = file_index_build();
    std::vector<track_entry> list = scan_tracks(names);
    auto add = [out](const std::string &folder) {
        server_track t;
        t.name = folder;
        if (!server_track_digest(folder, &t.digest))
            return false;
        out->push_back(t);
        return true;
    };
    if (o.rotation.empty()) {
        for (const track_entry &e : list)
            (void)add(e.folder);
    } else {
        for (const std::string &name : o.rotation) {
            std::string folder = name;
            for (const track_entry &e : list)
                if (e.folder == name || e.folder == "tracks/" + name)
                    folder = e.folder;
            if (!add(folder)) {
                velk_log("Can't find track '%s'\n", name.c_str());
                return false;
            }
        }
    }
    if (out->empty())
        velk_log("No tracks found\n");
    return !out->empty();
}
