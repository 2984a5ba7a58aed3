// kessrun-server: serves the starter tracks (or the ones named) on UDP port
// 19800 (or "--port N") until interrupted or "--quit-after S" seconds.

#include "files/files.h"
#include "server/server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Written only by the SIGINT and SIGTERM handlers installed in main and read at the top of each
// pass of the poll loop, so a signal ends the run after the current pass; volatile sig_atomic_t is
// the type a handler may portably write.
volatile std::sig_atomic_t g_stop = 0;

const char k_usage[] = "usage: kessrun-server [--port N] [--track NAME]... [--laps N] [--minutes M] [--erode F]\n"
                       "                      [--timeout S] [--start-delay S] [--race-limit S] [--password P]\n"
                       "                      [--off-course-bias S] [--off-course-scale F] [--accept-files]\n"
                       "                      [--quit-after S] [--debug]\n";

// Accepts a value only when the whole text parses as a number within [lo, hi]: a null text (the
// option was the last argument), an empty text, trailing characters such as "12x", or NaN (which
// fails both comparisons) all return false and leave *out untouched.
bool number(const char *text, double lo, double hi, double *out)
{
    char *end = nullptr;
    double v = text ? std::strtod(text, &end) : 0;
    if (!text || end == text || *end != '\0' || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

// False, with the message on standard error, for a bad command line.
bool parse(int argc, char **argv, server_options *o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--debug") {
            velk_set_verbosity(1);
            continue;
        }
        if (a == "--accept-files") {
            o->accept_files = true;
            continue;
        }
        // Every option but the two flags above takes a value; advancing i here keeps the value
        // from being read as the next option, and v stays null when the option ends the command
        // line.
        const char *v = i + 1 < argc ? argv[++i] : nullptr;
        double d = 0;
        bool ok = true;
        // Each branch stores its field only after the value checks out, through the comma
        // expression, so a rejected value leaves the default; a fractional port such as 80.7 is
        // truncated to 80.
        if (a == "--port")
            ok = number(v, 1, 65535, &d) && (o->port = int(d), true);
        else if (a == "--track")
            ok = v && (o->rotation.push_back(v), true);
        else if (a == "--laps")
            ok = number(v, 0, 1000, &d) && (o->laps = int32_t(d), true);
        else if (a == "--minutes")
            ok = number(v, 0, 600, &d) && (o->minutes = d, true);
        else if (a == "--erode")
            ok = number(v, 0, 100, &d) && (o->erode = int32_t(d * 1024.0), true);
        else if (a == "--timeout")
            ok = number(v, 0.1, 3600, &d) && (o->timeout = d, true);
        else if (a == "--start-delay")
            ok = number(v, 1, 3600, &d) && (o->start_delay = d, true);
        else if (a == "--race-limit")
            ok = number(v, 1, 86400, &d) && (o->race_limit = d, true);
        else if (a == "--password")
            ok = v && (o->password = v, true);
        else if (a == "--off-course-bias")
            ok = number(v, 0, 3600, &d) && (o->off_course_bias = float(d), true);
        else if (a == "--off-course-scale")
            ok = number(v, 0, 100, &d) && (o->off_course_scale = float(d), true);
        else if (a == "--quit-after")
            ok = number(v, 0, 1e9, &d) && (o->quit_after = d, true);
        else {
            std::fprintf(stderr, "Unknown option '%s'\n%s", a.c_str(), k_usage);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "Bad arg for %s\n%s", a.c_str(), k_usage);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    server_options options;
    if (!parse(argc, argv, &options))
        return 1;
    // The log beside the game's, in the home directory: "serverlog.txt".
    if (const char *home = search_dir(0)) {
        (void)velk_make_dirs_for(home);
        velk_log("VELK_LOGFILE=%sserverlog.txt", home);
    }
    if (!data_present()) {
        std::fputs("Can't find game data\n", stderr);
        return 1;
    }
    std::vector<server_track> tracks;
    if (!server_load_tracks(options, &tracks)) {
        std::fputs("No tracks to serve\n", stderr);
        return 1;
    }
    // Static storage keeps the server record, with its receive buffer and client array owner, off
    // main's stack for the whole run.
    static server_state server;
    if (!server_start(&server, options, std::move(tracks), true)) {
        std::fprintf(stderr, "Can't open UDP port %d\n", options.port);
        return 1;
    }
    // Captureless lambdas convert to plain function pointers, as std::signal needs; they only set
    // the flag.
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::printf("kessrun-server on port %d, %d track(s)\n", options.port, int(server.tracks.size()));
    std::fflush(stdout);
    // The clock handed to server_poll is relative to this moment, so the server's time starts near
    // zero.
    double start = velk_seconds();
    while (!g_stop) {
        double now = velk_seconds() - start;
        // A quit_after of 0 (the default) never ends the loop here; only a signal does.
        if (options.quit_after > 0 && now >= options.quit_after)
            break;
        server_poll(&server, now);
        velk_sleep(0, 1000);
    }
    // Tells every connected client goodbye and closes the socket before the final counters are
    // logged.
    server_stop(&server);
    velk_log("Server stopped: %llu datagrams in, %llu out, %llu dropped\n", (unsigned long long)server.datagrams_in,
             (unsigned long long)server.datagrams_out, (unsigned long long)server.dropped);
    velk_log(nullptr);
    return 0;
}
