// The track editor in the frame loop: in the editor view the views hand it
// the loaded track (reset at each new load), the pointer, its
// once-a-frame update and the drawing; the loop hands it keys first.

#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "editor/editor.h"

void views_draw_editor(views_state *v, int width, int height)
{
    track_state *ts = v->track;
    editor_state &e = editor();
    editor_track t;
    t.folder = ts->folder;
    t.terrain = &ts->terrain;
    t.objects = &ts->objects;
    t.timing = &ts->timing;
    t.lighting = &ts->lighting;
    editor_attach(&e, t, ts->full_loads);
    editor_read_pointer(&e, width, height);
    editor_update(&e);
    editor_draw(&e, width, height);
}

bool hook_editor_key(void *ctx, uint32_t code, bool pressed)
{
    auto *v = static_cast<views_state *>(ctx);
    // Keys before the first drawn frame find no track in the editor yet.
    if (!v->track || !v->track->terrain.loaded || editor().track.terrain != &v->track->terrain)
        return false;
    return editor_key(&editor(), code, pressed);
}
