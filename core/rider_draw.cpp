// A rider on screen: its models and textures chosen when the bike is built
// (graphics choices, model variants, fallbacks to the row's defaults), and
// every frame the bike's six parts on their bodies, the rider body skinned
// to nine bones posed by two-bone inverse kinematics, and the helmet.
#include "core/rider_draw_local.h"
#include "files/files.h"
#include "platform/platform.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>

namespace {

// ---------------------------------------------------------------- graphics

// The row's file names (their order in BikeModel::files).
enum row_file {
    // Values are positions in BikeModel::files. Positions not named here are not used in this
    // file.
    F_FRAME = 0,
    F_BIKE_TEXTURE = 2,
    F_UPPER_FORK = 3,
    F_LOWER_FORK = 5,
    F_SWING_ARM = 7,
    F_FRONT_WHEEL = 9,
    F_REAR_WHEEL = 10,
    F_WHEEL_TEXTURE = 13,
    F_HEAD = 14,
    F_HEAD_TEXTURE = 15,
    F_BODY = 16,
    F_BODY_FIRST = 17,
    F_BODY_TEXTURE = 19,
    F_SIDE_PLATES = 20,
    F_FRONT_PLATE = 21,
    F_RIDER_PLATE = 22,
};

// warn makes load_variant_model print a warning when this member's model cannot be loaded.
struct set_member {
    rider_model_index model;
    row_file file;
    bool warn;
};
// Only the first count members and the first keys keys are used.
struct set_plan {
    row_file texture;
    std::array<set_member, 6> members;
    int count;
    std::array<rider_model_index, 2> key;  // a missing one makes the set fall back
    int keys;
};
// Indexed by texture set in the same order as given[] in BuildRiderGraphics: bike, wheels, body,
// head. The wheels need both models; the rider plate and the first-person body are optional and
// load without warnings.
const std::array<set_plan, TS_COUNT> k_sets = {{
    {F_BIKE_TEXTURE,
     {{{RM_FRAME, F_FRAME, true},
       {RM_SIDE_PLATES, F_SIDE_PLATES, true},
       {RM_UPPER_FORK, F_UPPER_FORK, true},
       {RM_FRONT_PLATE, F_FRONT_PLATE, true},
       {RM_LOWER_FORK, F_LOWER_FORK, true},
       {RM_SWING_ARM, F_SWING_ARM, true}}},
     6,
     {RM_FRAME, RM_FRAME},
     1},
    {F_WHEEL_TEXTURE,
     {{{RM_FRONT_WHEEL, F_FRONT_WHEEL, true}, {RM_REAR_WHEEL, F_REAR_WHEEL, true}}},
     2,
     {RM_FRONT_WHEEL, RM_REAR_WHEEL},
     2},
    {F_BODY_TEXTURE,
     {{{RM_RIDER_PLATE, F_RIDER_PLATE, false}, {RM_BODY, F_BODY, true}, {RM_BODY_FIRST_PERSON, F_BODY_FIRST, false}}},
     3,
     {RM_BODY, RM_BODY},
     1},
    {F_HEAD_TEXTURE, {{{RM_HEAD, F_HEAD, true}}}, 1, {RM_HEAD, RM_HEAD}, 1},
}};

std::string file_part(const std::string &name)
{
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The variant word of a texture: from the first '-' of its file name up to
// the next one; "" when there is no second '-'.
std::string variant_word(const std::string &texture)
{
    std::string f = file_part(texture);
    size_t a = f.find('-');
    if (a == std::string::npos)
        return "";
    size_t b = f.find('-', a + 1);
    return b == std::string::npos ? "" : f.substr(a, b - a);
}

bool exists(const std::string &name)
{
    // A leading '@' is removed before asking data_exists; an empty name is never found.
    return !name.empty() && data_exists(name[0] == '@' ? name.c_str() + 1 : name.c_str());
}

uint32_t texture_if_present(const std::string &name)
{
    // 0 stands for no texture throughout this file.
    return exists(name) ? LoadTexture(name.c_str()) : 0;
}

uint32_t model_if_present(const std::string &name)
{
    // Only '@' names are checked first, with or without ".gz"; other names go straight to
    // LoadModel.
    if (name.empty() || (name[0] == '@' && !exists(name) && !exists(name + ".gz")))
        return 0;
    return LoadModel(name.c_str());
}

// Tries the plain model when there is no variant. Otherwise it tries the variant beside the model,
// then the same file name in the texture's folder. It does not fall back to the plain model;
// load_set retries with plain models instead.
uint32_t load_variant_model(const std::string &model, const std::string &texture, bool warn)
{
    std::string variant = texture.empty() ? "" : VariantModelName(model, texture);
    if (variant.empty()) {
        uint32_t h = model_if_present(model);
        if (!h && warn)
            velk_say(VELK_LINE, "Warning: Can't load %.900s", model.c_str());
        return h;
    }
    if (uint32_t h = model_if_present(variant))
        return h;
    size_t slash = texture.rfind('/');
    if (slash != std::string::npos) {
        std::string other = texture.substr(0, slash + 1) + file_part(variant);
        if (uint32_t h = model_if_present(other))
            return h;
        if (warn)
            velk_say(VELK_LINE, "Warning: Can't load %.450s or %.450s", variant.c_str(), other.c_str());
    } else if (warn) {
        velk_say(VELK_LINE, "Warning: Can't load %.900s", variant.c_str());
    }
    return 0;
}

// base = the name without its extension; the first companion that loads.
uint32_t companion(const std::string &base, const char *kind)
{
    // Tries ".seq", then ".png", then ".ppm". For example, base "bikes/red-stripe-2" and kind
    // "norm" first try "bikes/red-stripe-2_norm.seq".
    for (const char *ext : {".seq", ".png", ".ppm"})
        if (uint32_t h = texture_if_present(base + "_" + kind + ext))
            return h;
    return 0;
}

std::string strip_extension(const std::string &name)
{
    // Only a dot after the last '/' is treated as an extension, so "a.b/c" is returned unchanged.
    size_t dot = name.rfind('.'), slash = name.rfind('/');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
}

// The base cut at its first '-' after the last '/', followed by the variant.
std::string cut_base(const std::string &base, const std::string &variant)
{
    size_t slash = base.rfind('/');
    // Example: "bikes/red-stripe-2" with "-stripe" gives "bikes/red-stripe". With no '-', the
    // whole base gets the variant appended.
    size_t dash = base.find('-', slash == std::string::npos ? 0 : slash);
    return (dash == std::string::npos ? base : base.substr(0, dash)) + variant;
}

void FindTextureCompanions(texture_set *s, const std::string &texture, const std::string &fallback)
{
    std::string variant = variant_word(texture);
    // Three places are searched in order: the texture's own base, that base cut to its variant,
    // and the row default cut to the same variant. Normal and specular maps are each kept from the
    // first place that has one.
    const std::string bases[3] = {strip_extension(texture), cut_base(strip_extension(texture), variant),
                                  cut_base(strip_extension(fallback), variant)};
    for (const std::string &b : bases) {
        if (!s->normal)
            s->normal = companion(b, "norm");
        if (!s->specular)
            s->specular = companion(b, "spec");
    }
}

void load_set(rider_graphics *g, const BikeModel &row, int set, const std::string &given)
{
    const set_plan &plan = k_sets[size_t(set)];
    std::string fallback = row.files[plan.texture];
    std::string texture = given.empty() ? fallback : given;
    texture_set &ts = g->set[size_t(set)];
    // Reset so nothing from an earlier build of this set survives.
    ts = texture_set{};
    // Pass 0 uses the given texture with variant models. When its diffuse texture or a key model
    // is missing, pass 1 reloads with the row's default texture and plain models, overwriting the
    // models from pass 0.
    for (int pass = 0; pass < 2; ++pass) {
        ts.diffuse = texture_if_present(texture);
        bool variants = !given.empty() && pass == 0;
        for (int k = 0; k < plan.count; ++k) {
            const set_member &mb = plan.members[size_t(k)];
            g->model[mb.model] = load_variant_model(row.files[mb.file], variants ? texture : "", mb.warn);
        }
        bool key_missing = false;
        for (int k = 0; k < plan.keys; ++k)
            key_missing = key_missing || !g->model[plan.key[size_t(k)]];
        // Stops when no texture was given, when the default is already in use, or when pass 0
        // fully succeeded.
        if (given.empty() || texture == fallback || (ts.diffuse && !key_missing))
            break;
        texture = fallback;  // the row's default texture and its plain models
    }
    // Companion textures are searched for the texture finally used, not the one given.
    FindTextureCompanions(&ts, texture, fallback);
}

// ---------------------------------------------------------------- pose

v3 rel(const body_frame &b, const vec3f &p)
{
    // Maps a point in the body's local coordinates to world space.
    return body_point(b, {p.x, p.y, p.z});
}

// Columns of the rotation taking the rest frame (d0, q0) to the posed one
// (d, q): both completed by their cross product.
void limb_rotation(v3 d0, v3 q0, v3 d, v3 q, float out[9])
{
    // Assumes d is perpendicular to q and d0 to q0, which square_to provides for the posed pair.
    // Column j is written to out[3j..3j+2].
    v3 rest[3] = {d0, q0, cross(d0, q0)}, posed[3] = {d, q, cross(d, q)};
    // R = posed * rest^T; column j of R = sum_k posed_k * rest_k[j].
    for (int j = 0; j < 3; ++j) {
        v3 col{};
        for (int k = 0; k < 3; ++k) {
            double r = j == 0 ? rest[k].x : j == 1 ? rest[k].y : rest[k].z;
            col = col + posed[k] * r;
        }
        out[j * 3] = float(col.x);
        out[j * 3 + 1] = float(col.y);
        out[j * 3 + 2] = float(col.z);
    }
}

// The unit part of `p` square to the unit `d`; `fallback` when too short.
v3 square_to(v3 p, v3 d, v3 fallback)
{
    // Removes p's part along d and normalises the rest. For example, p = (1,1,0) and d = (1,0,0)
    // give (0,1,0).
    return unit_or(p - d * dot(p, d), fallback);
}

void set_bone(rider_skeleton *out, int k, const vec3f &centre, v3 joint, const float rot[9])
{
    size_t i = size_t(k);
    // Bone k uses 3 floats of centres and translations and 9 floats of rotations, starting at 3k
    // and 9k.
    out->centres[i * 3] = centre.x, out->centres[i * 3 + 1] = centre.y, out->centres[i * 3 + 2] = centre.z;
    const std::array<float, 3> t = to_array_f(joint);
    std::copy(t.begin(), t.end(), out->translations.begin() + long(i * 3));
    std::copy(rot, rot + 9, out->rotations.begin() + long(i * 9));
}

// One limb: the middle joint by the two-bone solution, the end reached
// towards the target, and the two bones' rotations.
void pose_limb(rider_skeleton *out, v3 root, v3 target, double a, double b, v3 pole, v3 d0, v3 q0, int upper_bone,
               int lower_bone, const vec3f &upper_c, const vec3f &lower_c, v3 *mid, v3 *end)
{
    *mid = SolveTwoBoneIk(root, target, a, b, pole);
    *end = *mid + unit_or(target - *mid, unit_or(*mid - root, d0)) * b;
    v3 pole_dir = pole - root;
    float r[9];
    v3 d = unit_or(*mid - root, d0);
    // Both bones take their twist from the pole direction made square to the bone itself.
    limb_rotation(d0, q0, d, square_to(pole_dir, d, q0), r);
    set_bone(out, upper_bone, upper_c, root, r);
    d = unit_or(*end - *mid, d);
    limb_rotation(d0, q0, d, square_to(pole_dir, d, q0), r);
    set_bone(out, lower_bone, lower_c, *mid, r);
}

// The rider body leans back when the chest comes within 1.25 ft of the
// bar, the left hip kept in place.
body_frame lean_back(const rider_pose_input &in)
{
    const BikeModel &m = *in.row;
    body_frame b = in.body[BODY_RIDER];
    v3 chest = rel(b, {0, m.left_shoulder.y, m.left_shoulder.z});
    v3 bar = rel(in.body[BODY_UPPER_FORK], {0, m.left_grip.y, m.left_grip.z});
    // a grows as the chest nears the bar: a chest 0.75 ft from the bar gives a = 0.5, tilting up
    // by 0.375 * 0.5 of the body's z.
    double a = std::clamp(1.25 - length(chest - bar), 0.0, 1.0);
    if (a <= 0)
        return b;
    v3 hip = rel(b, m.left_hip);
    v3 up = unit_or(b.y + b.z * (0.375 * a), b.y);
    v3 z = unit_or(cross(b.x, up), b.z);
    v3 x = cross(up, z);
    body_frame lb = b;
    lb.x = x, lb.y = up, lb.z = z;
    lb.position = b.position;
    // Shifts the frame so the left hip's world point is where it was before the tilt.
    lb.position = lb.position + (hip - rel(lb, m.left_hip));
    return lb;
}

// The helmet's frame: it looks along the travel, limited by the body.
body_frame head_frame(const BikeModel &m, const body_frame &b)
{
    body_frame h;
    h.position = rel(b, m.rider_point);
    v3 v = b.velocity;
    // While moving forwards along the body's z, that part of the velocity is dropped.
    if (dot(v, b.z) >= 0)
        v = v - b.z * dot(v, b.z);
    const double s325 = std::sqrt(3.25);
    // D and Q are unit vectors because y and z are orthonormal and 1.5² + 1² = 3.25.
    v3 D = (b.y * 1.5 + b.z) * (1 / s325), Q = (b.y * 1.5 - b.z) * (1 / s325);
    v3 zv = b.z - v;
    // When z - v is shorter than 32 (length² below 1024), the velocity is scaled by that length /
    // 32, so slow travel turns the head less.
    v3 g = length2(zv) >= 1024 ? zv : b.z - v * (length(zv) / 32);
    double e = std::hypot(g.x, g.z);
    // Adds lift from horizontal length e: e = 30 gives 30 * (0.35 / 60) * 30 + 30 / 4 = 12.75.
    double vert = std::max(0.0, (60 - e) * (0.35 / 60) * e) + e / 4;
    v3 L = unit_or({g.x, vert, g.z}, b.z);
    v3 Y{0, 1, 0}, U = Y;
    double qy = length(Q - Y);
    // U steps 0.5 from Q towards world up when they are farther apart than that; otherwise U is
    // world up.
    if (qy > 0.5) {
        double s = 0.5 / qy;
        U = Q * (1 - s) + Y * s;
    }
    // L's part along Q is tripled before the 0.75 clamp around D and cut to a third after it, so
    // an unclamped L comes back unchanged and sideways look is weighed three times in the clamp.
    L = L + Q * (2 * dot(Q, L));
    v3 off = L - D;
    if (length(off) > 0.75)
        L = D + off * (0.75 / length(off));
    L = L - Q * ((2.0 / 3.0) * dot(Q, L));
    h.z = unit_or(L, b.z);
    h.x = unit_or(cross(U, h.z), b.x);
    h.y = cross(h.z, h.x);
    h.velocity = b.velocity;
    return h;
}

}  // namespace

std::string VariantModelName(const std::string &model, const std::string &texture)
{
    std::string variant = variant_word(texture);
    if (variant.empty())
        return "";
    size_t slash = model.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    // A leading '@' with no folder is skipped so it is never cut off.
    if (!model.empty() && model[0] == '@' && start == 0)
        start = 1;
    size_t dash = model.find('-', start);
    // The name is cut at its first '-' after the folder, else at the last '.'. For example,
    // "@bikes/frame.jm" with "x/red-stripe-2.png" gives "@bikes/frame-stripe.jm".
    size_t cut = dash != std::string::npos ? dash : model.rfind('.');
    if (cut == std::string::npos || cut < start)
        cut = model.size();
    return model.substr(0, cut) + variant + ".jm";
}

void BuildRiderGraphics(rider_graphics *g, const BikeModel &row, const graphics_choice &choice)
{
    *g = rider_graphics{};
    const std::string *given[TS_COUNT] = {&choice.bike, &choice.wheels, &choice.body, &choice.head};
    for (int s = 0; s < TS_COUNT; ++s)
        load_set(g, row, s, *given[s]);
    // The rider number is limited to 7 characters.
    g->number = choice.number.substr(0, 7);
    // The plates: the number in the bike texture's colours (black on white
    // unless its info text says otherwise); 0 without GL.
    std::array<uint8_t, 3> background{255, 255, 255}, foreground{0, 0, 0};
    // The plate defaults to black on white, and number_plate_colours may replace both colours from
    // the bike texture's info.
    number_plate_colours(TextureInfo(g->set[TS_BIKE].diffuse), &background, &foreground);
    g->plate = ComposeNumberPlate(g->number, background, foreground);
    // Set last, so DrawRider refuses graphics that are still being built.
    g->built = true;
}

v3 SolveTwoBoneIk(v3 root, v3 target, double upper, double lower, v3 pole)
{
    // The middle joint lies on the circle where spheres of the two bone lengths around root and
    // target meet.
    v3 to = target - root;
    double d = length(to);
    v3 n = unit_or(to, {0, -1, 0});
    // Reach is capped at 95% of full length so the limb always keeps a bend. Distance is kept
    // above zero so the division below is defined.
    double reach = 0.95 * (upper + lower);
    double dp = std::clamp(d, 1e-6, reach);
    // With both bones 1 and d = 1.2: h = 1.44 / 2.4 = 0.6 and r = sqrt(1 - 0.36) = 0.8.
    double h = (upper * upper - lower * lower + dp * dp) / (2 * dp);
    double r = std::sqrt(std::max(0.0, upper * upper - h * h));
    // Bends towards the pole. If the pole lies on the line, it bends towards -z, then +x.
    v3 p = square_to(pole - root, n, square_to({0, 0, -1}, n, {1, 0, 0}));
    return root + n * h + p * r;
}

void pose_rider(const rider_pose_input &in, rider_skeleton *out)
{
    const BikeModel &m = *in.row;
    const body_frame b = lean_back(in);
    // Non-skinned items on BODY_RIDER are drawn with this leaned frame rather than the physics
    // body.
    out->rider = b;
    const body_frame &fork = in.body[BODY_UPPER_FORK];
    const vec3f *c = m.drawing_points;
    v3 grip[2] = {rel(fork, m.left_grip), rel(fork, m.right_grip)};
    v3 sh[2] = {rel(b, m.left_shoulder), rel(b, m.right_shoulder)};
    double yl = sh[0].y, yr = sh[1].y;
    for (int k = 0; k < 2; ++k) {
        const vec3f &s = k ? m.right_shoulder : m.left_shoulder;
        double sx = k ? 0.5 : -0.5;
        // The lower shoulder's elbow pole drops further, and the right one also drops by throttle
        // / 8.
        double drop = k ? 0.9 + 1.5 * std::max(0.0, yl - yr) + in.throttle / 8 : 1 + 1.5 * std::max(0.0, yr - yl);
        // The pole is shifted by the offset between the grips, which spreads the elbows as the bar
        // turns.
        v3 pole = body_point(b, {s.x + sx, s.y - drop, s.z + 2}) + (grip[k] - grip[1 - k]);
        v3 d0{k ? 1.0 : -1.0, 0, 0}, q0 = unit_or({0, -1, 2}, {0, 0, 1});
        out->shoulder[size_t(k)] = sh[k];
        // Arm bones: the upper arms are 2 and 3, the forearms 0 and 1, and each bone's centre
        // comes from drawing_points at the same index.
        pose_limb(out, sh[k], grip[k], m.upper_arm_length, m.forearm_length, pole, d0, q0, 2 + k, k, c[2 + k], c[k],
                  &out->elbow[size_t(k)], &out->hand[size_t(k)]);
    }
    for (int k = 0; k < 2; ++k) {
        const vec3f &hp = k ? m.right_hip : m.left_hip;
        double sx = k ? 0.5 : -0.5;
        v3 hip = rel(b, hp);
        v3 pole = body_point(b, {hp.x + sx, hp.y, hp.z - 2});
        v3 target = in.foot[size_t(k)];
        // No foot target (a copy that is only placed): the peg.
        if (!finite(target) || length2(target) == 0 || length(target - hip) > m.thigh_length + m.shin_length + 1)
            target = rel(in.body[BODY_FRAME], k ? m.right_peg : m.left_peg);
        v3 q0 = unit_or({sx, 0, -2}, {0, 0, -1});
        out->hip[size_t(k)] = hip;
        // Leg bones: the thighs are 6 and 7, the shins 4 and 5.
        pose_limb(out, hip, target, m.thigh_length, m.shin_length, pole, {0, -1, 0}, q0, 6 + k, 4 + k, c[6 + k],
                  c[4 + k], &out->knee[size_t(k)], &out->foot[size_t(k)]);
    }
    v3 pelvis = rel(b, {0, m.left_hip.y, m.left_hip.z});
    v3 chest = rel(b, {0, m.left_shoulder.y, m.left_shoulder.z});
    // Bone 8 stands from the pelvis to the chest, with x being the body's x made square to that
    // line.
    v3 up = unit_or(chest - pelvis, b.y);
    v3 x = square_to(b.x, up, b.x);
    float r[9];
    limb_rotation({1, 0, 0}, {0, 1, 0}, x, up, r);
    set_bone(out, 8, c[8], pelvis, r);
    out->head = head_frame(m, b);
}

void body_matrix(const body_frame &b, float m[16])
{
    // Column-major 4x4 with the position as the fourth column, the layout krglMultMatrix takes.
    const v3 cols[4] = {b.x, b.y, b.z, b.position};
    for (int c = 0; c < 4; ++c) {
        m[c * 4] = float(cols[c].x);
        m[c * 4 + 1] = float(cols[c].y);
        m[c * 4 + 2] = float(cols[c].z);
        m[c * 4 + 3] = c == 3 ? 1.0f : 0.0f;
    }
}

// ---------------------------------------------------------------- drawing

namespace {

body_frame frame_of(dxBody *body)
{
    const body_state s = read_body_state(body);
    // Each row has 4 entries, so columns 0, 1 and 2 of the 3 rows give the x, y and z axes.
    const std::array<double, 12> &m = s.rotation;  // 3 rows of 4
    body_frame b;
    b.position = to_v3(s.position);
    b.x = {m[0], m[4], m[8]};
    b.y = {m[1], m[5], m[9]};
    b.z = {m[2], m[6], m[10]};
    b.velocity = to_v3(s.velocity);
    return b;
}

void bind_set(const texture_set &s)
{
    // Unit 0 is bound last so it stays active. Missing textures are replaced by white or
    // flat-normal textures so every unit has something bound.
    krglActiveTexture(GL_TEXTURE2);
    krglBindTexture(GL_TEXTURE_2D, s.specular ? s.specular : krgl_white_texture());
    krglActiveTexture(GL_TEXTURE1);
    krglBindTexture(GL_TEXTURE_2D, s.normal ? s.normal : krgl_flat_normal_texture());
    krglActiveTexture(GL_TEXTURE0);
    krglBindTexture(GL_TEXTURE_2D, s.diffuse ? s.diffuse : krgl_white_texture());
}

// One model of the drawing: which set, on which body (BODY_COUNT: skinned,
// the bones in world space; -1: the head frame).
struct draw_item {
    rider_model_index model;
    rider_texture_set set;
    // BODY_COUNT marks a skinned item and -1 marks the head frame; other values index bodies.
    int body;
};

// The models one kind of drawing shows, in drawing order; `reflection`
// trims the front end too in first person.
int draw_list(const RiderState *r, const rider_graphics &g, rider_kind kind, bool reflection,
              std::array<draw_item, RM_COUNT> *out)
{
    // A crashed rider (crash_timer nonzero) is always drawn whole.
    bool trimmed = kind != rider_kind::whole && r->crash_timer == 0;
    int n = 0;
    auto add = [&](rider_model_index m, rider_texture_set s, int body) {
        if (g.model[m])
            (*out)[size_t(n++)] = {m, s, body};
    };
    add(RM_FRAME, TS_BIKE, BODY_FRAME);
    add(RM_UPPER_FORK, TS_BIKE, BODY_UPPER_FORK);
    // When trimmed, the swing arm and rear wheel are dropped from both passes; the lower fork and
    // front wheel are dropped only from the reflection pass.
    if (!(trimmed && reflection))
        add(RM_LOWER_FORK, TS_BIKE, BODY_LOWER_FORK);
    if (!trimmed)
        add(RM_SWING_ARM, TS_BIKE, BODY_SWING_ARM);
    if (!(trimmed && reflection))
        add(RM_FRONT_WHEEL, TS_WHEELS, BODY_FRONT_WHEEL);
    if (!trimmed)
        add(RM_REAR_WHEEL, TS_WHEELS, BODY_REAR_WHEEL);
    // The first-person body is used only when that model loaded; otherwise the regular body is
    // used.
    bool first = kind == rider_kind::first_person && g.model[RM_BODY_FIRST_PERSON];
    if (kind != rider_kind::first_person_hidden)
        add(first ? RM_BODY_FIRST_PERSON : RM_BODY, TS_BODY, BODY_COUNT);
    if (kind == rider_kind::whole)
        add(RM_HEAD, TS_HEAD, -1);
    // The number plates, when the rider has a plate texture (composed at the
    // first frame drawn with GL; headless runs have none).
    if (g.plate) {
        // TS_COUNT marks an item textured with the plate.
        add(RM_FRONT_PLATE, TS_COUNT, BODY_UPPER_FORK);
        add(RM_SIDE_PLATES, TS_COUNT, BODY_FRAME);
        if (kind == rider_kind::whole)
            add(RM_RIDER_PLATE, TS_COUNT, BODY_COUNT);
    }
    return n;
}

void draw_items(const std::array<draw_item, RM_COUNT> &items, int n, const rider_graphics &g,
                const std::array<body_frame, BODY_COUNT> &bodies, const rider_skeleton &pose, float opacity,
                bool reflection)
{
    const model_bones skin{RIDER_BONES, pose.centres.data(), pose.translations.data(), pose.rotations.data()};
    const float where[3] = {float(bodies[BODY_FRAME].position.x), float(bodies[BODY_FRAME].position.y),
                            float(bodies[BODY_FRAME].position.z)};
    // Textures are rebound only when the set changes, and never in the reflection pass, where the
    // caller has bound the environment texture.
    int bound = -1;
    for (int i = 0; i < n; ++i) {
        const draw_item &it = items[size_t(i)];
        if (!reflection && int(it.set) != bound) {
            if (it.set == TS_COUNT)
                bind_set({g.plate, 0, 0});
            else
                bind_set(g.set[it.set]);
            bound = int(it.set);
        }
        uint32_t model = g.model[it.model];
        bool spec = it.set != TS_COUNT && g.set[it.set].specular != 0;
        bool skinned = it.body == BODY_COUNT;
        if (!skinned) {
            float m[16];
            // The head uses its posed frame, the rider body its leaned frame, and everything else
            // its physics body.
            body_matrix(it.body < 0 ? pose.head : it.body == BODY_RIDER ? pose.rider : bodies[size_t(it.body)], m);
            krglPushMatrix();
            krglMultMatrix(m);
        }
        // Skinned items carry their bones in world space and are drawn without a matrix push;
        // others get an empty bone set.
        const model_bones &bones = skinned ? skin : model_bones{};
        if (reflection)
            DrawModelReflection(model, where, bones);
        else
            DrawModelLit(model, where, bones, opacity, spec);
        if (!skinned)
            krglPopMatrix();
    }
}

}  // namespace

bool DrawRider(const RiderState *r, const rider_graphics &g, rider_kind kind, float opacity)
{
    // Returns false whenever nothing is drawn. Every body must exist before any drawing starts.
    if (!r || !r->built || !g.built || r->model < 0)
        return false;
    std::array<body_frame, BODY_COUNT> bodies;
    for (int k = 0; k < BODY_COUNT; ++k) {
        if (!r->body[size_t(k)])
            return false;
        bodies[size_t(k)] = frame_of(r->body[size_t(k)].get());
    }
    const float centre[3] = {float(bodies[BODY_FRAME].position.x), float(bodies[BODY_FRAME].position.y),
                             float(bodies[BODY_FRAME].position.z)};
    // The bike within 6 ft of its frame body; a fallen rider may lie further.
    float reach = 6.0f + float(length(bodies[BODY_RIDER].position - bodies[BODY_FRAME].position));
    if (!sphere_in_view(centre, reach))
        return false;
    rider_pose_input in;
    in.body = bodies;
    in.row = &bike_models()[size_t(r->model)];
    in.throttle = r->controls.throttle;
    for (int k = 0; k < 2; ++k)
        in.foot[size_t(k)] = {r->ride.foot[size_t(k)].x, r->ride.foot[size_t(k)].y, r->ride.foot[size_t(k)].z};
    rider_skeleton pose;
    pose_rider(in, &pose);

    std::array<draw_item, RM_COUNT> items;
    // The first pass draws lit models with alpha blending. The second, additive pass runs only
    // when some listed model has reflection data.
    int n = draw_list(r, g, kind, false, &items);
    krglUseProgram(KRGL_NORM_SPEC_LIT);
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglEnable(GL_CULL_FACE);
    krglDepthMask(true);
    draw_items(items, n, g, bodies, pose, opacity, false);

    n = draw_list(r, g, kind, true, &items);
    bool any = false;
    for (int i = 0; i < n; ++i)
        any = any || model_has_reflection(g.model[items[size_t(i)].model]);
    if (any) {
        krglUseProgram(KRGL_NORM_ENV);
        krglBlendFunc(GL_ONE, GL_ONE);
        krglActiveTexture(GL_TEXTURE0);
        krglBindTexture(GL_TEXTURE_2D, scene_env_texture());  // the track's "sky_env"
        draw_items(items, n, g, bodies, pose, opacity, true);
    }
    // Ends the model pass once, after both drawing passes.
    models_end_pass();
    return true;
}
