// The menu tree: each menu's items in their fixed order, built when the
// menu opens, and what the keys and the pointer do to them.

#include "sim/sim.h"
#include "ui/ui_local.h"

#include <algorithm>
#include <cstring>

namespace {

menu_item &add(menu_page *p, widget_kind kind, const char *label)
{
    // A full page reuses its last slot and count stays at MENU_ITEMS, so extra items replace the
    // last one instead of going past the array.
    menu_item &it = p->items[size_t(std::min(p->count, MENU_ITEMS - 1))];
    // Resetting the slot clears any action, pointers or rect left from an earlier build of another
    // page.
    it = menu_item{};
    it.kind = kind;
    it.label = label;
    if (p->count < MENU_ITEMS)
        ++p->count;
    return it;
}

void button(menu_page *p, const char *label, item_action action, int arg = 0)
{
    menu_item &it = add(p, widget_kind::button, label);
    it.action = action;
    it.arg = arg;
}

void choice(menu_page *p, choice_setting *c, bool setup = false)
{
    menu_item &it = add(p, widget_kind::choice, c->label);
    it.choice = c;
    it.setup = setup;
}

void slider(menu_page *p, number_setting *n, bool setup = false, const char *display_key = nullptr)
{
    menu_item &it = add(p, widget_kind::slider, n->label);
    it.number = n;
    it.setup = setup;
    // display_key is the setup key for a setup slider and null for a configuration slider.
    it.display_key = display_key;
}

void setup_value(menu_page *p, const char *key)
{
    // An unknown key adds nothing, so the page has fewer items and every later position shifts up.
    // Numeric items become sliders, choices become choices, and any other kind becomes a text
    // field.
    SetupItem *s = setup_item(key);
    if (!s)
        return;
    if (s->kind == setup_kind::numeric)
        slider(p, &s->number, true, key);
    else if (s->kind == setup_kind::choice)
        choice(p, &s->choice, true);
    else {
        menu_item &it = add(p, widget_kind::text, s->text.label);
        it.text = &s->text;
        it.setup = true;
    }
}

void picker_button(menu_page *p, const char *label, const char *key)
{
    SetupItem *s = setup_item(key);
    if (!s)
        return;
    // This is a button, not a choice widget: Enter opens the list picker for the choice instead of
    // stepping it.
    menu_item &it = add(p, widget_kind::button, label);
    it.action = item_action::pick_choice;
    it.choice = &s->choice;
    it.setup = true;
}

void paged_entries(menu_page *p, int page, int total)
{
    // Always adds PAGE_ENTRIES + 2 items: Prev Page, the entry slots, then Next Page. Slots past
    // total are blank none buttons that selectable skips. Each entry's arg is its absolute index,
    // so page 1 at 20 a page gives args 20 to 39.
    button(p, "Prev Page", item_action::prev_page);
    for (int i = 0; i < PAGE_ENTRIES; ++i) {
        int index = page * PAGE_ENTRIES + i;
        // Entry labels are empty here, and the items carry only their indices.
        button(p, "", index < total ? item_action::entry : item_action::none, index);
    }
    button(p, "Next Page", item_action::next_page);
}

void build_main(menu_page *p)
{
    // Key navigation depends on this order: three Ups from Quit reach Bike Setup.
    p->title = "";
    button(p, "New Race", item_action::go, MENU_NEW_RACE);
    button(p, "Playback Race", item_action::go, MENU_PLAYBACK);
    button(p, "Points Series", item_action::go, MENU_SERIES);
    button(p, "Time Trial", item_action::go, MENU_TIME_TRIAL);
    button(p, "Multiplayer", item_action::go, MENU_MULTIPLAYER);
    button(p, "Bike Setup", item_action::go, MENU_BIKE_SETUP);
    button(p, "Graphics/Sound Setup", item_action::go, MENU_GRAPHICS);
    button(p, "Customize Controls", item_action::go, MENU_CONTROLS);
    button(p, "Quit", item_action::go, MENU_QUIT);
}

void build_new_race(menu_page *p)
{
    config_settings &c = config();
    p->title = "New Race";
    button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
    button(p, "Start", item_action::start_race);
    button(p, "Track", item_action::pick_track);
    choice(p, &c.record);
    choice(p, &c.skill);
    slider(p, &c.minutes);
    slider(p, &c.laps);
    // Each slot gets its own choice, after the fixed items, in the order of c.slots.
    for (choice_setting &s : c.slots)
        choice(p, &s);
}

void build_bike_setup(menu_page *p)
{
    p->title = "Bike Setup";
    button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
    button(p, "Suspension and Gearing", item_action::go, MENU_SUSPENSION);
    button(p, "Advanced Stability Setup", item_action::go, MENU_STABILITY);
    // Key navigation counts on these positions: Bike is item 3 and Bike Graphics is item 8. That
    // holds only while each setup key above them exists.
    picker_button(p, "Bike", "bike");
    setup_value(p, "name");
    setup_value(p, "number");
    picker_button(p, "Riding Gear", "rider_texture");
    picker_button(p, "Helmet", "head_texture");
    picker_button(p, "Bike Graphics", "bike_texture");
    picker_button(p, "Wheel Graphics", "wheel_texture");
    // Each key becomes a slider, choice or text field according to its setup kind, and any key
    // setup_item lacks is left out.
    for (const char *key : {"stability", "auto_clutch_rpms", "brake_torque", "rear_brake_torque", "max_dab_speed",
                            "arcade", "front_brake", "rear_brake", "stop_wheelies", "auto_shift", "auto_dab",
                            "sticky_dab", "auto_align", "reverse_steering", "lean_indicator"})
        setup_value(p, key);
}

void build_suspension(menu_page *p)
{
    p->title = "Suspension and Gearing";
    button(p, "Back to Bike Setup Menu", item_action::back, MENU_BIKE_SETUP);
    // The first key is item 1, directly below the Back button.
    for (const char *key : {"fork_compression_adjustment",
                            "fork_slow_compression_adjustment",
                            "fork_rebound_adjustment",
                            "fork_slow_rebound_adjustment",
                            "fork_spring_rate_adjustment",
                            "fork_preload_adjustment",
                            "fork_oil_level_adjustment",
                            "shock_compression_adjustment",
                            "shock_slow_compression_adjustment",
                            "shock_rebound_adjustment",
                            "shock_slow_rebound_adjustment",
                            "shock_spring_rate_adjustment",
                            "shock_preload_adjustment",
                            "front_sprocket_adjustment",
                            "rear_sprocket_adjustment",
                            "rider_yspring",
                            "rider_ydamping",
                            "rider_zspring",
                            "rider_zdamping",
                            "rider_mass_distribution"})
        setup_value(p, key);
}

void build_stability(menu_page *p)
{
    p->title = "Advanced Stability Setup";
    button(p, "Back to Bike Setup Menu", item_action::back, MENU_BIKE_SETUP);
    for (const char *key :
         {"leveling", "roll_damping", "roll_limit_angle", "roll_limit_factor", "steering_damping", "steering_strength",
          "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor", "land_damping_rampup",
          "land_damping_falloff", "land_damping_factor", "full_lock_speed", "restricted_lock_speed", "restricted_lock"})
        setup_value(p, key);
}

void build_graphics(menu_page *p)
{
    config_settings &c = config();
    p->title = "Graphics/Sound Setup";
    button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
    button(p, "Advanced Graphics Setup", item_action::go, MENU_ADVANCED_GRAPHICS);
    // The four presets pass 0 to 3 to preset_apply.
    button(p, "Use Compatibility Settings", item_action::preset, 0);
    button(p, "Use High FPS Settings", item_action::preset, 1);
    button(p, "Use Normal Settings", item_action::preset, 2);
    button(p, "Use High Detail Settings", item_action::preset, 3);
    choice(p, &c.video_mode);
    // This applies the video_mode choice above it. Changing that choice does nothing until this
    // button is pressed.
    button(p, "Switch To Selected Mode Now", item_action::switch_mode);
    choice(p, &c.hide_rider);
    choice(p, &c.rigid_camera);
    for (number_setting *n : {&c.fov, &c.first_person_height, &c.first_person_angle, &c.first_person_gimbal,
                              &c.third_person_height, &c.third_person_distance, &c.volume, &c.comp_volume})
        slider(p, n);
}

void build_advanced_graphics(menu_page *p)
{
    config_settings &c = config();
    p->title = "Advanced Graphics Setup";
    button(p, "Back to Graphics/Sound Menu", item_action::back, MENU_GRAPHICS);
    slider(p, &c.ground_detail);
    choice(p, &c.ground_mesh_dim);
    choice(p, &c.ground_texture_levels);
    choice(p, &c.ground_texture_dim);
    slider(p, &c.ground_texture_update_rate);
    choice(p, &c.ground_mipmaps);
    choice(p, &c.texture_compress);
    slider(p, &c.model_detail);
    slider(p, &c.model_texture_detail);
    slider(p, &c.roost_density);
    slider(p, &c.treadmark_limit);
    slider(p, &c.terrain_resync_rate);
    choice(p, &c.lens_flare);
    choice(p, &c.reflections);
}

void build_controls(menu_page *p)
{
    p->title = "Customize Controls";
    button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
    // Items are added one per control, in control index order. it.control is the index
    // capture_start binds.
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        menu_item &it = add(p, widget_kind::binding, config().controls[i].label);
        it.control = i;
    }
}

void build_lists(menu_page *p, int id)
{
    ui_state &u = ui();
    switch (id) {
    case MENU_PICKER:
        // The title points into picker.title, so it stays valid only until that string changes.
        p->title = u.picker.title.c_str();
        // Cancel returns to the opener with item 0 highlighted, unlike a pick, which restores the
        // opener's item.
        button(p, "Cancel", item_action::back, u.picker.opener);
        paged_entries(p, u.picker.page, int(u.picker.names.size()));
        break;
    case MENU_PLAYBACK:
        p->title = "Playback Race";
        button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
        choice(p, &config().playback_mode);
        paged_entries(p, u.list_page, int(u.lists.demos.size()));
        break;
    case MENU_SERIES:
        // The series menu holds one page of at most 20 series.
        p->title = "Points Series";
        button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
        // Entries are limited to one page, and the page is always 0 whatever list_page holds.
        paged_entries(p, 0, std::min(int(u.lists.series.size()), PAGE_ENTRIES));
        break;
    case MENU_STANDINGS:
        // A series index outside the list gives an empty title.
        p->title = u.series < int(u.lists.series.size()) ? u.lists.series[size_t(u.series)] : "";
        button(p, "Back to Points Series List", item_action::back, MENU_SERIES);
        button(p, "Enter Next Event", item_action::series_enter);
        button(p, "Practice Next Event", item_action::series_practice);
        button(p, "Reset Points", item_action::series_reset);
        break;
    default:
        break;
    }
}

}  // namespace

void build_menu(int id)
{
    // The count and title are reset, but the highlight is left for the caller to set or keep.
    menu_page *p = &ui().page;
    p->id = id;
    p->count = 0;
    p->title = "";
    switch (id) {
    case MENU_MAIN:
        build_main(p);
        break;
    case MENU_NEW_RACE:
        build_new_race(p);
        break;
    case MENU_TIME_TRIAL:
        p->title = "Time Trial";
        button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
        button(p, "Start", item_action::start_time_trial);
        button(p, "Track", item_action::pick_track);
        slider(p, &config().ghost_fade_distance);
        choice(p, &config().time_trial_abort);
        break;
    case MENU_BIKE_SETUP:
        build_bike_setup(p);
        break;
    case MENU_SUSPENSION:
        build_suspension(p);
        break;
    case MENU_STABILITY:
        build_stability(p);
        break;
    case MENU_CONTROLS:
        build_controls(p);
        break;
    case MENU_GRAPHICS:
        build_graphics(p);
        break;
    case MENU_ADVANCED_GRAPHICS:
        build_advanced_graphics(p);
        break;
    case MENU_MULTIPLAYER: {
        p->title = "Multiplayer";
        button(p, "Back to Main Menu", item_action::back, MENU_MAIN);
        // The label reflects the connection state at build time, and connect_or_disconnect
        // rebuilds the page when it changes.
        button(p, ui_connected() ? "Disconnect" : "Connect", item_action::connect);
        button(p, "Request Restart", item_action::request_restart);
        menu_item &it = add(p, widget_kind::text, "Server");
        it.text = &config().server_name;
        break;
    }
    case MENU_CHAT: {
        menu_item &it = add(p, widget_kind::text, "> ");
        // The chat line's only item is the field, and chat_key handles its keys before the usual
        // widget handling.
        it.text = &ui().chat_field;
        break;
    }
    case MENU_QUIT:
        // The quit page has no items, and ui_menu_key handles it before the item count matters.
        break;
    default:
        build_lists(p, id);
        break;
    }
}
