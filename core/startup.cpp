// Start-up and shutdown: the fixed sequence around the frame loop.
//
// kessrun_main reads as the list of start-up steps; each step is a function
// here, in the order the sequence runs them.

#include "audio/audio.h"
#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "files/files.h"
#include "hash/hash.h"
#include "sim/sim.h"
#include "render/render.h"
#include "script/script.h"
#include "ui/ui.h"
#include "shapes_digest.h"  // generated: KR_GENERATED_SHAPES_DIGEST

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>

namespace {

program_state *g_program = nullptr;

// Why a run has no track: one line on standard error and in the log; a
// window shows it on the no-track screen.
void dead_end(program_state *p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dead_end(program_state *p, const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    velk_log("%s\n", line);
    std::fprintf(stderr, "%s\n", line);
    p->dead_end = line;
}

// A loading stage: logged.
void progress(const char *stage) {
    velk_log("%s\n", stage);
}

// The loading screen: a cleared frame, redrawn at most 16 times a second.
double last_loading_redraw = -1.0;

void draw_loading_screen(velk_window *w) {
    int width = 0, height = 0;
    if (!velk_frame_begin(w, &width, &height))
        return;
    krglViewport(0, 0, width, height);
    krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    velk_frame_end(w);
    last_loading_redraw = velk_seconds();
}

void out_of_memory() {
    if (g_program && g_program->window) {
        velk_window_close(g_program->window);
        g_program->window = nullptr;
    }
    velk_message_box("Error", "Out of virtual memory");
    std::_Exit(1);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && starts_with_ci(s.substr(s.size() - suffix.size()), suffix);
}

// Starts the log in the home directory: every directory along its path is
// made first, then the log directive names lastlog.txt there.
void start_log() {
    const char *home = search_dir(0);
    if (!home)
        return;
    (void)velk_make_dirs_for(home);
    char directive[1024];
    std::snprintf(directive, sizeof directive, "VELK_LOGFILE=%slastlog.txt", home);
    velk_log("%s", directive);
}

// The two cursor axes, open from binding the controls to "Closing input devices".
velk_axis *cursor_axes[2] = {};

// The configuration's values that start-up itself uses.
void take_config(program_state *p) {
    static std::vector<const char *> mode_names;
    mode_names.clear();
    for (size_t i = 2; i < p->display_modes.size(); ++i)
        mode_names.push_back(p->display_modes[i].name.c_str());
    config_set_video_modes(mode_names.data(), int(mode_names.size()));
    // The bike setup: "yz250f(2017)" and the blend of the default
    // stability; the configuration carries the setup block.
    setup_set_defaults();
    config_set_setup_hooks(setup_set_key, write_setup);
    config_set_defaults();
    config_read();
    const config_settings &c = config();
    p->display_mode = c.video_mode.selected;
    // The watched setup values as the configuration left them.
    setup_watch_snapshot();
    // The command line overrides what the configuration gives here.
    switches_from_config(c, &p->sw);
}

// The command line's values are saved with the configuration.
void give_config(const startup_switches &sw) {
    config_settings &c = config();
    c.xres = sw.width;
    c.yres = sw.height;
    c.draw_fps = sw.draw_fps;
    c.draw_time = sw.draw_time;
    c.draw_ping = sw.draw_ping;
    c.draw_speed = sw.draw_speed;
    if (!sw.connect.empty())
        text_setting_set(&c.server_name, sw.connect.c_str());
}

uint32_t key_named(const char *name) {
    uint32_t code = 0;
    if (!input_key_code(name, &code))
        velk_log("Can't bind key \"%s\"\n", name);
    return code;
}

// The cursor axes, the configured controls, the configurable keys and
// the fixed keys, by name.
loop_keys bind_controls() {
    cursor_axes[0] = input_axis_open("cursor-x");
    cursor_axes[1] = input_axis_open("cursor-y");
    bindings_bind_all();
    loop_keys k;
    loop_keys_take_bindings(&k);
    k.close = key_named("close");
    k.esc = key_named("esc");
    k.tab = key_named("tab");
    for (int d = 0; d < 10; ++d) {
        char digit[2] = {char('0' + d), 0};
        k.digits[size_t(d)] = key_named(digit);
    }
    return k;
}

void release_controls() {
    for (velk_axis *&a : cursor_axes) {
        input_axis_close(a);
        a = nullptr;
    }
    bindings_release_all();
}

// A subsystem cannot run without the slots named: each is reported and
// start-up stops.
bool start_checks_pass(const std::vector<const char *> &missing, const char *what) {
    for (const char *name : missing) {
        std::fprintf(stderr, "%s '%s' is missing\n", what, name);
        velk_log("%s '%s' is missing\n", what, name);
    }
    return missing.empty();
}

// The textures a track script reads and paints.
void use_script_textures() {
    script_texture_table t;
    t.load = LoadTexture;
    t.size = [](uint32_t texture, int *w, int *h, int *c) {
        const uint8_t *pixels = nullptr;
        return texture_frame(texture, 0, &pixels, w, h, c);
    };
    t.frame = texture_frame;
    t.upload = texture_paint;
    script_set_texture_table(t);
}

// The track layer's console, loading stages and window pump, textures and
// the terrain renderer. Headless runs have no GL context: textures, models
// and the terrain renderer stay out.
void use_track_services(bool headless) {
    track_services s;
    s.stage = [](const char *stage) {
        progress(stage);
        (void)loading_screen_tick();
    };
    s.stage_done = [](const char *stage) { velk_log("%.64s...done\n", stage); };
    s.tick = [] { (void)loading_screen_tick(); };
    s.load_shape = load_shape_handle;
    height_image_fill_services(&s);
    if (!headless) {
        s.load_texture = LoadTexture;
        s.load_model = LoadModel;
        s.texture_memory = [] { return size_t(texture_memory_used()); };
        terrain_render_fill_services(&s);
        use_script_textures();
    }
    track_set_services(s);
}

// The track named by folder ("tracks/valley") or by its last part
// ("valley"); the first track when no name is given.
int find_start_track(const std::vector<track_entry> &tracks, const std::string &name) {
    if (name.empty())
        return tracks.empty() ? -1 : 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        std::string_view folder = tracks[i].folder;
        std::string_view last = folder.substr(folder.rfind('/') + 1);
        if ((folder.size() == name.size() && starts_with_ci(folder, name)) ||
            (last.size() == name.size() && starts_with_ci(last, name)))
            return int(i);
    }
    return -1;
}

void wait_until_visible(velk_window *w) {
    while (!velk_window_visible(w) && !velk_window_closed(w)) {
        velk_pump_events(w);
        velk_sleep(0, 62500);
    }
}

// Shutdown from "Closing audio" on: the part that also runs when the GL
// context is too old.
int shutdown_tail(program_state *p) {
    progress("Closing audio");
    audio_close_output();
    free_engine_definitions();
    progress("Writing config files");
    (void)config_write();
    progress("Freeing memory (2)");
    p->tracks.clear();
    p->track_title.clear();
    progress("Freeing memory (3)");
    p->demos.clear();
    p->display_modes.clear();
    progress("Freeing file list");
    file_index_free();
    progress("Freeing memory (4)");
    progress("Deleting textures");
    DeleteStaleTextures(true);
    progress("Deleting models");
    DeleteStaleModels(true);
    DeleteFonts();
    krglShutdown();
    if (p->window) {
        velk_window_close(p->window);
        p->window = nullptr;
    }
    velk_log(nullptr);
    kr_alloc_report();
    velk_sleep(1, 0);
    return p->exit_code;
}

int shutdown(program_state *p) {
    net_session_stop();
    if (p->series && p->track)
        series_record_in_progress(p->series, p->track.get());
    velk_log("Deallocating bikes\n");
    for (int slot = 0; slot < MAX_RIDERS; ++slot) {
        free_engine_voice(slot);
        destroy_rider(rider_slot(slot));
    }
    velk_log("Finished deallocating bikes\n");
    if (p->track) {
        remember_lines(p->track.get());
        demo_close_playback(&p->track->race);
        demo_finish_recording(&p->track->race);
        free_track(p->track.get());
    }
    physics_shutdown();
    progress("Freeing memory (1)");
    progress("Closing input devices");
    ui_stop();
    release_controls();
    return shutdown_tail(p);
}

// Each start-up step that can end the run gives the exit code; nullopt
// carries on.
using step_result = std::optional<int>;

// The standard streams, the out-of-memory handlers and Ctrl-C.
void prepare_process(program_state *p) {
    g_program = p;
    std::set_new_handler(out_of_memory);
    kr_set_out_of_memory_handler([](size_t) { out_of_memory(); });
    // Standard streams that cannot end in the log, a closed standard output
    // that does not kill "--record-video", Ctrl-C as a close request.
    velk_prepare_process();
}

// The log, then the game data; false (after telling the user) without data.
bool start_log_and_find_data() {
    start_log();
    if (!data_present()) {
        velk_log("Can't find game data\n");
        velk_message_box("Problem starting Kessrun", "Can't find game data\n");
        velk_log(nullptr);
        return false;
    }
    velk_log("Kessrun version %s\n", KESSRUN_VERSION);
    return true;
}

// A headless run must not start the video system to list modes, and the
// command line is read only later: the switch is looked for here.
void list_display_modes(program_state *p, int argc, char **argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--headless") == 0)
            velk_set_headless(true);
    p->display_modes = build_display_mode_list(velk_display_modes());
}

// The command line over the configuration's values; a note for options
// that have no effect; the values go back into the configuration. A
// connection has no start track.
step_result read_command_line(program_state *p, int argc, char **argv) {
    cmdline_result cl = parse_command_line(argc, argv, &p->sw);
    velk_set_verbosity(p->sw.verbosity);
    if (!cl.message.empty())
        std::fputs(cl.message.c_str(), stderr);
    if (cl.status == cmdline_status::error)
        return 1;
    if (cl.status == cmdline_status::open_home) {
        (void)open_home_in_shell();
        return 0;
    }
    startup_switches &sw = p->sw;
    give_config(sw);
    if (!sw.connect.empty())
        sw.track.clear();
    return std::nullopt;
}

// The window with the requested GL context; display mode 1 is the window,
// every other mode is full screen. Headless: no window (nor GL context,
// audio or input devices). False when the window cannot be opened.
bool open_window(program_state *p) {
    const startup_switches &sw = p->sw;
    velk_set_gl_request(sw.gl_major, sw.gl_minor, sw.gl_kind);
    const display_mode_entry &mode = p->display_modes[size_t(p->display_mode) < p->display_modes.size()
                                                          ? size_t(p->display_mode)
                                                          : 0];
    bool windowed = p->display_mode == 1;
    if (!sw.headless)
        p->window = velk_window_open("Kessrun", windowed ? sw.width : mode.width, windowed ? sw.height : mode.height,
                                     sw.colour_bits, !windowed, 0, sw.depth_bits, 0, 0);
    if (!p->window && !sw.headless) {
        std::fprintf(stderr, "%s\n", velk_window_error());
        return false;
    }
    return true;
}

// The terrain renderer's settings: configuration, then the switches.
void configure_terrain_renderer(const startup_switches &sw) {
    const config_settings &c = config();
    terrain_render_settings t;
    t.detail = sw.detail_set ? float(sw.terrain_detail)
               : c.ground_detail.value > 0 ? float(0.125 / c.ground_detail.value)
                                           : 1e30f;
    t.mesh_exponent = c.ground_mesh_dim.selected;
    t.texture_levels = c.ground_texture_levels.selected;
    t.texture_dim = 128 << std::clamp(c.ground_texture_dim_new.selected, 0, 5);
    t.texture_update_rate = int(c.ground_texture_update_rate.value);
    t.mipmaps = c.ground_mipmaps.selected == 1;
    t.treadmark_limit = int(c.treadmark_limit.value);
    t.wireframe = sw.terrain_wireframe;
    t.disable_tmesh = sw.disable_tmesh;
    t.max_detail_distance = sw.max_detail_distance_set ? float(sw.max_detail_distance) : 0.0f;
    t.detail_fade_distance = sw.max_detail_distance_set ? float(sw.detail_fade_distance) : 0.0f;
    terrain_render_configure(t);
}

// The GL layer, the context's facts in the log, the render settings.
// True when the GL layer has every entry point it needs.
bool start_render(const startup_switches &sw) {
    bool gl_ready = !sw.headless && krglInit();
    if (!sw.headless) {
        const gl_facts &gl = krgl_facts();
        velk_log("GL_VENDOR: %s\n", gl.vendor.c_str());
        velk_log("GL_RENDERER: %s\n", gl.renderer.c_str());
        velk_log("GL_VERSION: %s\n", gl.version.c_str());
        velk_log("GL_EXTENSIONS: %s\n", gl.extensions.c_str());
    }
    texture_set_reduction_level(sw.texture_reduction);
    texture_set_compress(texture_compress(std::clamp(config().texture_compress.selected, 0, 2)));
    krgl_set_no_vertex_arrays(sw.novertexarrays);
    configure_terrain_renderer(sw);
    return gl_ready;
}

// A context older than 3.1 ends the run; so does one that lacks an entry
// point, as it cannot build the programs either.
step_result check_gl_context(program_state *p, bool gl_ready) {
    if (p->sw.headless)
        return std::nullopt;
    const gl_facts &gl = krgl_facts();
    if (gl.major < 3 || (gl.major == 3 && gl.minor < 1)) {
        velk_log("OpenGL version too old\n");
        std::fprintf(stderr, "OpenGL version too old (%s)\n", gl.version.c_str());
        return shutdown_tail(p);
    }
    if (!gl_ready || !krglCreatePrograms()) {
        std::fputs("Can't initialize shaders\n", stderr);
        krglShutdown();
        velk_window_close(p->window);
        p->window = nullptr;
        velk_log(nullptr);
        return 1;
    }
    return std::nullopt;
}

// The file index, keeping the window responsive while it is built; the
// check of the fixed model files against the accepted digests.
const char *const *index_files(program_state *p) {
    if (p->window)
        draw_loading_screen(p->window);
    file_index_set_tick(loading_screen_tick);
    const char *const *names = file_index_build();
    char digest[41];
    p->fixed_file_match = fixed_files_match(digest);
    return names;
}

// The track list, the demo list and the start track ("--track", else the
// configured track; with neither, the first track of the list) with its
// title. False, after telling the user, when there is no track at all.
bool list_tracks(program_state *p, const char *const *names) {
    const startup_switches &sw = p->sw;
    use_track_services(sw.headless);
    p->tracks = scan_tracks(names);
    if (p->tracks.empty()) {
        std::fputs("No tracks found\n", stderr);
        return false;
    }
    p->demos = build_demo_list(names);
    if (sw.verbosity > 0)
        for (const demo_entry &d : p->demos)
            velk_log("%s -> %s\n", d.file.c_str(), d.display_name.c_str());
    // A demo named on the command line brings its own track.
    startup_switches &w = p->sw;
    demo_header demo;
    if (!w.file.empty()) {
        if (peek_demo(w.file.c_str(), &demo))
            w.track = demo.track;
        else
            w.file.clear();
    }
    p->start_track = find_start_track(p->tracks, sw.track);
    if (p->start_track >= 0)
        p->track_title = p->tracks[size_t(p->start_track)].description;
    else
        dead_end(p, "Can't find track \"%s\"", sw.track.c_str());
    return true;
}

// The sound: "--record-audio" records through the readback mixer; a
// headless run or "--nosound" has none; otherwise the audio device. Every
// slot's engine voice starts cleared. Without sound the game runs silently.
void open_audio(const startup_switches &sw)
{
    free_engine_voices();
    if (!sw.record_audio.empty()) {
        if (!audio_open_recording(sw.record_audio))
            std::fprintf(stderr, "Can't record audio to '%s'\n", sw.record_audio.c_str());
    } else if (!sw.nosound && !sw.headless) {
        (void)velk_audio_open_device();
    }
    use_script_sounds();
}

// Once the window shows: the context's first state, the head-up images,
// one swap.
void show_first_frame(velk_window *w) {
    if (!w)
        return;
    wait_until_visible(w);
    krglClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    int width = 0, height = 0;
    bool drawing = velk_frame_begin(w, &width, &height);
    if (drawing) {
        krglViewport(0, 0, width, height);
        krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    krglEnable(GL_CULL_FACE);
    krglPixelStorei(GL_PACK_ALIGNMENT, 1);
    krglPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    LoadFonts();
    for (const char *hud : {"!@tach.png", "!@shifter.png", "!@pitboard.png", "!@title.png"})
        (void)LoadTexture(hud);
    if (drawing)
        velk_frame_end(w);
}

// The controls and the keys the loop handles itself; the physics world with
// its gravity and contact group, and the hooks every rider's update runs
// (engine, drivetrain, rider control); false when a required hook is
// missing.
bool start_controls_and_physics(program_state *p) {
    p->loop.keys = p->sw.headless ? default_loop_keys() : bind_controls();
    if (!physics_init())
        velk_log("Can't create the physics world\n");
    physics_set_hooks(standard_rider_hooks());
    return start_checks_pass(missing_physics_hooks(), "physics hook");
}

// The race of "--series": the named series' next event, entered. False,
// after telling the user, when there is none.
bool series_event_request(program_state *p, load_track_request *rq)
{
    const startup_switches &sw = p->sw;
    int i = find_series(*p->series, sw.series);
    if (i < 0) {
        dead_end(p, "Can't find series \"%s\"", sw.series.c_str());
        return false;
    }
    if (!series_next_event(p->series, i, p->tracks, true, rq)) {
        dead_end(p, "Every event of series \"%s\" has results", sw.series.c_str());
        return false;
    }
    return true;
}

// The demo named on the command line: its riders in every slot ("Playback
// Only"), or around the player in slot 0 ("Race Against", recorded when the
// configuration records races); "--lineup" places them itself.
void play_start_demo(const startup_switches &sw, load_track_request *rq)
{
    rq->demo = sw.file;
    rq->laps = 1000;
    bool race_against = config().playback_mode.selected == 1;
    if (sw.lineup.empty()) {
        rq->lineup.fill(0);
        if (race_against)
            rq->lineup[0] = 1;
    }
    if (race_against && config().record.selected == 1)
        rq->record = true;
}

// The start track: one computer rider, or the lineup of "--lineup" with
// the configured lap count; "--laps" and "--minutes" set its race. With
// "--series" the series' next event instead. A failed load leaves the run
// without a track.
void load_start_track(program_state *p, ride_session *session) {
    const startup_switches &sw = p->sw;
    p->track.reset(new track_state);
    session->track = p->track.get();
    session->series = p->series;
    ride_session_seed(session, sw.seed_set, sw.seed);
    load_track_request rq;
    if (!sw.series.empty()) {
        if (!series_event_request(p, &rq))
            return;
    } else {
        if (p->start_track < 0)
            return;
        rq.folder = p->tracks[size_t(p->start_track)].folder;
        rq.title = p->track_title;
        rq.laps = 1000;
        rq.lineup.fill(0);
        if (sw.lineup.empty()) {
            rq.lineup[0] = 2;
        } else {
            std::copy(sw.lineup.begin(), sw.lineup.end(), rq.lineup.begin());
            rq.laps = std::max(1, int(config().laps.value));
        }
        if (sw.minutes > 0) {
            rq.race_length = int32_t(std::lround(sw.minutes * 60.0 / TIC_LENGTH));
            rq.laps = sw.laps;
        } else if (sw.laps > 0) {
            rq.laps = sw.laps;
        }
        rq.skill = sw.skill >= 0 ? sw.skill : config().skill.selected;
        rq.time_trial = sw.time_trial;
    }
    rq.me.name = setup_item("name")->text.text;
    rq.me.bike = choice_setting_name(&setup_item("bike")->choice);
    rq.erode_amount = sw.erode_amount;
    rq.roost_frequency = sw.roost_frequency;
    rq.learn = sw.learn;
    rq.practice = sw.practice;
    rq.robot = sw.robot_rider;
    rq.record = sw.record;
    rq.demo_backups = config().demo_backups;
    rq.accurate_skip = sw.accurate_skip;
    if (!sw.file.empty())
        play_start_demo(sw, &rq);
    if (!ride_session_load(session, rq))
        dead_end(p, "Can't load track \"%s\"", rq.folder.c_str());
    else if (!sw.demo_name.empty())
        velk_say(VELK_LINE, "%s", demo_set_name(&p->track->race, sw.demo_name.c_str()).c_str());
}

// "--controls" and "--telemetry": the inputs file read, the telemetry file
// opened with its header. False, after telling the user, when either fails.
bool open_session_files(const startup_switches &sw, ride_session *session) {
    if (!sw.controls_file.empty()) {
        if (!read_controls_file(sw.controls_file.c_str(), &session->controls)) {
            std::fputs("Bad arg for --controls\n", stderr);
            return false;
        }
        session->use_controls = true;
    }
    if (!sw.telemetry_file.empty()) {
        session->telemetry = std::fopen(sw.telemetry_file.c_str(), "w");
        if (!session->telemetry) {
            std::fputs("Bad arg for --telemetry\n", stderr);
            return false;
        }
        write_telemetry_header(session->telemetry);
    }
    return true;
}

// The loop's settings from the switches, the ride session and the views.
void set_up_frame_loop(program_state *p, ride_session *session, const char *const *names) {
    static views_state views;
    const startup_switches &sw = p->sw;
    frame_loop &L = p->loop;
    L.window = p->window;
    L.clock = platform_loop_clock();
    L.input = platform_loop_input();
    L.input.ctx = p->window;
    L.warp = sw.warp;
    L.lock_fps = sw.lock_fps;
    L.hidden_pause = sw.hidden_pause;
    L.hidden_hud = sw.hidden_hud;
    L.show_render_stats = sw.draw_render_stats != 0;
    L.glfinish = sw.glfinish;
    L.editor_enabled = sw.editor;
    L.record_video = sw.record_video;
    L.data_names = names;
    L.headless = sw.headless;
    L.quit_after = sw.quit_after;
    attach_ride_session(&L, session);
    views.track = p->track.get();
    views.chase_center = sw.chase_center;
    views.fugly = sw.fugly;
    views.print_orientation = sw.print_orientation;
    views.no_track_message = p->dead_end;
    views.series = p->series;
    views_attach(&L, &views);
    attach_sound(&L, session, &views);
}

// The frame loop until the program ends, its speed in the log; then the
// telemetry file closes.
void run_frame_loop(program_state *p, ride_session *session) {
    frame_loop &L = p->loop;
    double loop_start = velk_seconds();
    if (p->sw.headless || !velk_window_closed(p->window))
        frame_loop_run(&L);
    double loop_wall = velk_seconds() - loop_start;
    velk_log("Ran %.3f game seconds in %.3f wall seconds (%.2f x real time)\n", L.game_clock, loop_wall,
             loop_wall > 0 ? L.game_clock / loop_wall : 0.0);
    if (p->sw.headless)
        log_ride_summary(session);
    if (session->telemetry && std::fclose(session->telemetry) != 0)
        velk_log("Can't write the telemetry file\n");
    session->telemetry = nullptr;
}

}  // namespace

std::vector<display_mode_entry> build_display_mode_list(std::span<const velk_display_mode> modes) {
    std::vector<display_mode_entry> list;
    list.reserve(modes.size() + 2);
    list.push_back({0, 0, "Default Fullscreen"});
    list.push_back({0, 0, "Windowed"});
    for (const velk_display_mode &m : modes) {
        if (m.bpp != modes[0].bpp)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", m.width, m.height);
        list.push_back({m.width, m.height, name});
    }
    return list;
}

std::vector<demo_entry> build_demo_list(const char *const *names) {
    std::vector<demo_entry> demos;
    for (const char *const *n = names; n && *n; ++n) {
        std::string_view name(*n);
        if (!starts_with_ci(name, "demos/") || !ends_with_ci(name, ".krdemo"))
            continue;
        std::string_view base = name.substr(name.rfind('/') + 1);
        size_t dot = base.rfind('.');
        demos.push_back({std::string(name), std::string(base.substr(0, dot))});
    }
    return demos;
}

bool fixed_files_match(char hex_out[41]) {
    // The three published digests, and the digest of the shapes our own
    // generator wrote, taken by the build.
    static const char *const accepted[] = {
        "ee2bd2db0c54d7bd8fc462236101c0e504397245",
        "b415fe951efef9ad61196884906535c832dbc6f4",
        "c3a9426047a7a18c235dae0208b6f22a206890a3",
        KR_GENERATED_SHAPES_DIGEST,
    };
    ripemd160_ctx ctx;
    ripemd160_start(&ctx);
    for (const char *file : FIXED_SHAPE_FILES) {
        std::string name = std::string("@") + file;
        data_file *f = data_open(name.c_str(), "rb");
        if (!f)
            continue;
        uint8_t block[16384];
        size_t n;
        while ((n = data_read(f, block, sizeof block)) > 0)
            ripemd160_feed(&ctx, block, n);
        data_close(f);
    }
    uint8_t digest[20];
    ripemd160_finish(&ctx, digest);
    digest_to_hex(digest, sizeof digest, hex_out);
    for (const char *a : accepted)
        if (std::strcmp(hex_out, a) == 0)
            return true;
    return false;
}

namespace {

// "--help" and "--version", reached as options, print to standard output
// before anything starts, so they answer without game data or a display.
step_result answer_help_or_version(int argc, char **argv)
{
    startup_switches scratch;
    cmdline_result cl = parse_command_line(argc, argv, &scratch);
    if (cl.status == cmdline_status::help) {
        std::fputs(command_line_help().c_str(), stdout);
        return 0;
    }
    if (cl.status == cmdline_status::version) {
        std::printf("Kessrun version %s\n", KESSRUN_VERSION);
        return 0;
    }
    return std::nullopt;
}

}  // namespace

int kessrun_main(int argc, char **argv) {
    if (step_result done = answer_help_or_version(argc, argv))
        return *done;
    // Only "--open-home": nothing else is started.
    if (argc == 2 && std::strcmp(argv[1], "--open-home") == 0) {
        (void)open_home_in_shell();
        return 0;
    }
    static program_state program;
    static ride_session session;
    program_state *p = &program;

    prepare_process(p);
    if (!start_log_and_find_data())
        return 0;
    list_display_modes(p, argc, argv);
    take_config(p);  // defaults (the Compatibility preset), then the configuration file
    if (step_result done = read_command_line(p, argc, argv))
        return *done;
    if (!open_window(p))
        return 1;
    bool gl_ready = start_render(p->sw);
    if (step_result done = check_gl_context(p, gl_ready))
        return *done;
    const char *const *names = index_files(p);
    if (!list_tracks(p, names))
        return 1;
    build_graphics_lists(names);
    static series_state series;
    load_all_series(&series, names, p->tracks);
    p->series = &series;
    open_audio(p->sw);
    show_first_frame(p->window);
    if (!start_controls_and_physics(p))
        return 1;
    load_start_track(p, &session);
    // A headless run without a track has nothing to do.
    if (p->sw.headless && !p->dead_end.empty()) {
        p->exit_code = 1;
        return shutdown(p);
    }
    if (!open_session_files(p->sw, &session)) {
        p->exit_code = 1;
        return shutdown(p);
    }
    set_up_frame_loop(p, &session, names);
    ui_session_start(p, &session);
    net_session_start(p, &session);
    run_frame_loop(p, &session);
    return shutdown(p);
}

bool loading_screen_tick() {
    velk_window *w = g_program ? g_program->window : nullptr;
    if (!w)
        return true;
    velk_pump_events(w);
    if (velk_window_closed(w))
        return false;
    if (velk_window_visible(w) && velk_seconds() - last_loading_redraw >= 0.0625)
        draw_loading_screen(w);
    return !velk_window_closed(w);
}
