// contacts.cpp -- contacts of the body shapes: against the terrain, against
// other riders and against track objects (spheres against spheres).
#include "sim/physics_local.h"

#include <algorithm>

namespace {

// The two wheel parts are never tested sphere against sphere here: wherever a wheel meets
// something, its torus goes through wheel_against_shape or wheel_contact instead.
bool is_wheel(int part)
{
    return part == BODY_FRONT_WHEEL || part == BODY_REAR_WHEEL;
}

void place(RiderState *r, int part)
{
    // Recomputes the part's sphere centres (s.world) from its body's current position and
    // rotation. Anything that reads s.world for this pose must run this first; parts without a
    // shape are left alone.
    ShapeInstance &s = r->shape[size_t(part)];
    if (!s.shape)
        return;
    dBodyID b = r->body[size_t(part)].get();
    place_shape(&s, dBodyGetPosition(b), dBodyGetRotation(b));
}

// Every sphere of `a` against every sphere of `b`; returns whether any pair
// touches.
bool collide_spheres(const ShapeInstance &a, dBodyID ba, const ShapeInstance &b, dBodyID bb, int mode)
{
    if (!a.shape || !b.shape)
        return false;
    bool touched = false;
    // a.world and a.shape->spheres are read with the same index, so they must be the same length
    // and in the same order; the same holds for b.
    for (size_t i = 0; i < a.world.size(); ++i) {
        const shape_sphere &sa = a.shape->spheres[i];
        v3 ca = to_v3(a.world[i].data());
        for (size_t k = 0; k < b.world.size(); ++k) {
            const shape_sphere &sb = b.shape->spheres[k];
            v3 d = to_v3(b.world[k].data()) - ca;
            double sum = double(sa.radius) + sb.radius;
            double dist2 = length2(d);
            // Written as a negation so that a NaN distance also counts as no touch.
            if (!(dist2 < sum * sum))
                continue;
            // The pair counts as touching even when the centres are too close to push along, so
            // the caller still learns of the contact.
            touched = true;
            double dist = std::sqrt(dist2);
            // Centres this close give no direction to push along.
            if (dist < std::min(sa.radius, sb.radius) / 16.0)
                continue;
            // The contact point sits in the middle of the overlap. Example: radii 1 and 2, centres
            // 2.5 apart: sum 3, depth 0.5, point 1 - 0.25 = 0.75 along n from a's centre.
            v3 n = d * (1.0 / dist);
            double depth = sum - dist;
            v3 pos = ca + n * (sa.radius - depth / 2);
            // The pair's contact takes the softer stiffness and the lower friction and damping of
            // its two spheres; mode is passed through, so a negative mode only reports touches.
            double stiff = std::min(sa.stiffness, sb.stiffness);
            sphere_contact(ba, bb, pos, n, depth, std::min(sa.friction, sb.friction), stiff,
                           std::min(sa.damping, sb.damping), mode);
        }
    }
    return touched;
}

// Whether two parts' bounding spheres can meet: the shape's bounding radius
// about its body, the torus' outer radius about a wheel.
double part_reach(const RiderState *r, int part)
{
    if (is_wheel(part)) {
        // A wheel reaches its ring radius plus its tube radius from its body: ring 0.9 and tube
        // 0.2 reach 1.1.
        const WheelContact &w = r->wheel[part == BODY_FRONT_WHEEL ? 0 : 1];
        return w.ring_radius + w.tube_radius;
    }
    const Shape *s = r->shape[size_t(part)].shape;
    // A part without a shape reaches nothing beyond its body position.
    return s ? s->bounding_radius : 0;
}

bool parts_near(const RiderState *a, int pa, const RiderState *b, int pb, double ra)
{
    // `ra` is what the caller chose for a's part (its shape's bounding radius); b's part uses
    // part_reach. Squared distances are compared, so no square root is taken.
    double reach = ra + part_reach(b, pb);
    return length2(body_pos(a->body[size_t(pa)].get()) - body_pos(b->body[size_t(pb)].get())) <= reach * reach;
}

} // namespace

double rider_reach(const RiderState *r)
{
    // The rider's bounding sphere is centred on the frame body: its radius is the largest distance
    // from the frame to any part, plus that part's own reach.
    v3 c = body_pos(r->body[BODY_FRAME].get());
    double reach = 0;
    for (int part = 0; part < BODY_COUNT; ++part) {
        double d = length(body_pos(r->body[size_t(part)].get()) - c) + part_reach(r, part);
        reach = std::max(reach, d);
    }
    return reach;
}

namespace {

double roll_angle(dBodyID frame)
{
    // The clamp keeps rounding just past ±1 from turning asin into NaN.
    return std::asin(std::clamp(body_axis(frame, 0).y, -1.0, 1.0));
}

} // namespace

v3 closest_on_triangle(v3 p, v3 a, v3 b, v3 c)
{
    v3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    v3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    v3 cp = p - c;
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    double den = va + vb + vc;
    // A degenerate triangle, or NaN input, gives a zero or non-finite denominator: vertex a is
    // returned instead of dividing.
    if (!(std::fabs(den) > 0))
        return a;
    double v = vb / den, w = vc / den;
    return a + ab * v + ac * w;
}

bool inside_triangle(v3 p, v3 a, v3 b, v3 c, v3 n)
{
    // Inside when the three edge tests agree in sign, so both windings are accepted; a point on an
    // edge or on the plane's edge line counts as inside.
    double s0 = dot(cross(b - a, p - a), n), s1 = dot(cross(c - b, p - b), n), s2 = dot(cross(a - c, p - c), n);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

sphere_hit sphere_terrain(const Terrain *t, v3 centre, double radius)
{
    sphere_hit best;
    // A zero, negative or NaN radius returns the default hit unchanged.
    if (!(radius > 0))
        return best;
    // A cell lying wholly lower than the sphere's bottom cannot touch it:
    // every point of it is farther than the radius from the centre. The
    // margin keeps rounding from ever deciding a touching cell.
    double clear_below = centre.y - radius - 1.0 / 1024;
    for_each_triangle(t, centre.x, centre.z, radius, [&](v3 p0, v3 p1, v3 p2, v3 n) {
        // Signed height of the centre above the face's plane; negative when the centre has sunk
        // below it, which makes the depth larger than the radius.
        double above = dot(centre - p0, n);
        double depth;
        v3 point, normal;
        if (above < radius && inside_triangle(centre, p0, p1, p2, n)) {
            // over or sunk into the face: straight along its normal
            depth = radius - above;
            point = centre - n * above;
            normal = n;
        } else {
            // unit_or falls back to the face normal when the centre lies on the triangle itself
            // and the direction is undefined.
            v3 cp = closest_on_triangle(centre, p0, p1, p2);
            v3 d = centre - cp;
            depth = radius - length(d);
            point = cp;
            normal = unit_or(d, n);
        }
        // Only the deepest triangle is kept; a triangle the sphere does not reach gives a negative
        // depth, so callers test depth > 0.
        if (depth > best.depth) {
            best.depth = depth;
            best.point = point;
            best.normal = normal;
        }
    }, clear_below);
    return best;
}

void sphere_contact(dBodyID first, dBodyID second, v3 pos, v3 normal, double depth, double mu, double stiffness,
                    double damping, int mode)
{
    // A negative mode adds nothing; mode 0 adds a solver contact; any other mode applies a spring
    // and damper force directly.
    if (mode < 0)
        return;
    double D = stiffness;
    // Caps the spring so depth times stiffness never exceeds 2500: stiffness 10000 at depth 0.5
    // gives D = 5000.
    if (D * depth > 2500)
        D = 2500 / depth;
    if (mode == 0) {
        if (!(D + damping > 0))
            return;
        // the contact pushes its first body along the normal: the second
        // one away from the first
        if (second)
            add_contact(second, first, pos, normal, depth, mu, soft_spring(D, damping));
        else if (first)
            add_contact(first, nullptr, pos, -normal, depth, mu, soft_spring(D, damping));
        return;
    }
    v3 v1 = first ? point_vel(first, pos) : v3{};
    v3 v2 = second ? point_vel(second, pos) : v3{};
    // Spring force plus damping of the closing speed along the normal, held within ±1000; disabled
    // bodies receive none of it.
    double f = std::clamp(D * depth + damping * dot(v1 - v2, normal), -1000.0, 1000.0);
    if (second && dBodyIsEnabled(second))
        dBodyAddForceAtPos(second, f * normal.x, f * normal.y, f * normal.z, pos.x, pos.y, pos.z);
    if (first && dBodyIsEnabled(first))
        dBodyAddForceAtPos(first, -f * normal.x, -f * normal.y, -f * normal.z, pos.x, pos.y, pos.z);
}

void terrain_contacts(RiderState *r, const Terrain *t)
{
    if (!r || !r->built)
        return;
    // Cleared on each call and set again below whenever a non-wheel sphere sinks into the ground.
    r->trouble = false;
    double factor = r->params.arcade ? arcade_friction_factor(roll_angle(r->body[BODY_FRAME].get())) : 1.0;
    for (WheelContact &w : r->wheel)
        (void)wheel_contact(t, &w, factor);

    // Every non-wheel sphere meets the ground with this one spring; the spheres' own stiffness and
    // damping apply only between shapes.
    const soft_params ground = soft_spring(2500, 250);
    bool crash = false;
    for (int part = 0; part < BODY_COUNT; ++part) {
        if (is_wheel(part) || !r->shape[size_t(part)].shape)
            continue;
        place(r, part);
        const ShapeInstance &s = r->shape[size_t(part)];
        dBodyID b = r->body[size_t(part)].get();
        for (size_t i = 0; i < s.world.size(); ++i) {
            const shape_sphere &sp = s.shape->spheres[i];
            sphere_hit h = sphere_terrain(t, to_v3(s.world[i].data()), sp.radius);
            if (!(h.depth > 0))
                continue;
            add_contact(b, nullptr, h.point, h.normal, h.depth, sp.friction, ground);
            r->trouble = true;
            // A crash needs the rider body turned over (its y axis pointing down), moving faster
            // than 5 (25 is 5 squared), not already down, and a non-negative bump_timer. It is
            // raised only after all contacts are added.
            if (part == BODY_RIDER && body_axis(b, 1).y < 0 && length2(body_vel(b)) > 25 && !r->down &&
                r->bump_timer >= 0)
                crash = true;
        }
    }
    if (crash)
        rider_crash(r);
}

void place_rider_shapes(RiderState *r)
{
    for (int part = 0; part < BODY_COUNT; ++part)
        place(r, part);
}

bool riders_in_reach(v3 frame_a, double reach_a, v3 frame_b, double reach_b)
{
    double reach = reach_a + reach_b;
    return length2(frame_a - frame_b) <= reach * reach;
}

bool collide_riders(RiderState *a, RiderState *b, int mode, int32_t tic)
{
    if (!a || !b || a == b || !a->built || !b->built)
        return false;
    // The cheap bounding test comes first, so shapes are placed only for riders close enough to
    // touch.
    if (!riders_in_reach(body_pos(a->body[BODY_FRAME].get()), rider_reach(a), body_pos(b->body[BODY_FRAME].get()),
                         rider_reach(b)))
        return false;
    place_rider_shapes(a);
    place_rider_shapes(b);
    return collide_placed_riders(a, b, mode, tic);
}

bool collide_placed_riders(RiderState *a, RiderState *b, int mode, int32_t tic)
{
    // If either rider already collided on this tic, a's front wheel and fork parts are tested with
    // mode -1 below: touches are still reported, but collide_spheres adds no force for them.
    bool earlier = a->last_collision_tic == tic || b->last_collision_tic == tic;
    bool touched = false, front = false;
    for (int pa = 0; pa < BODY_COUNT; ++pa) {
        const ShapeInstance &sa = a->shape[size_t(pa)];
        if (!sa.shape)
            continue;
        int m = mode;
        if (earlier && (pa == BODY_FRONT_WHEEL || pa == BODY_UPPER_FORK || pa == BODY_LOWER_FORK))
            m = -1;
        dBodyID ba = a->body[size_t(pa)].get();
        double ra = sa.shape->bounding_radius;
        bool part_touched = false;
        for (int pb = 0; pb < BODY_COUNT; ++pb) {
            if (!parts_near(a, pa, b, pb, ra))
                continue;
            if (is_wheel(pb)) {
                if (wheel_against_shape(&sa, ba, &b->wheel[pb == BODY_FRONT_WHEEL ? 0 : 1], m)) {
                    part_touched = true;
                    front |= pb == BODY_FRONT_WHEEL;
                }
                continue;
            }
            if (collide_spheres(sa, ba, b->shape[size_t(pb)], b->body[size_t(pb)].get(), m)) {
                part_touched = true;
                front |= pb == BODY_LOWER_FORK;
            }
        }
        touched |= part_touched;
        // front is set when a front wheel or lower fork of either rider is involved in a touch.
        front |= part_touched && (pa == BODY_FRONT_WHEEL || pa == BODY_LOWER_FORK);
    }
    if (touched) {
        a->last_collision_tic = tic;
        b->last_collision_tic = tic;
    }
    if (front) {
        // Riders moving at 10 or more (100 is 10 squared) get a bump_timer of at least 64;
        // normal_steering limits the roll damping torque while it runs down.
        for (RiderState *r : {a, b})
            if (length2(body_vel(r->body[BODY_FRAME].get())) >= 100)
                r->bump_timer = std::max(r->bump_timer, 64);
    }
    return touched;
}

namespace {

hook_record *find_hook(hook_table *t, int a, int b)
{
    // Pairs are stored with a not above b, so the argument order does not matter; the search is
    // linear over the first n entries.
    if (a > b)
        std::swap(a, b);
    for (size_t i = 0; i < t->n; ++i)
        if (t->pair[i].a == a && t->pair[i].b == b)
            return &t->pair[i];
    return nullptr;
}

} // namespace

bool hook_loose(hook_table *t, int a, int b, int32_t tic)
{
    hook_record *h = find_hook(t, a, b);
    // Only a pair that has already come loose gets its seen tic refreshed.
    if (!h || !h->loose)
        return false;
    h->seen = tic;
    return true;
}

bool hook_touch(hook_table *t, int a, int b, bool slow, int32_t tic)
{
    hook_record *h = find_hook(t, a, b);
    if (!h) {
        if (t->n == t->pair.size())
            return false;  // a heap of more than 64 pairs: the newest wait
        h = &t->pair[t->n++];
        *h = hook_record{std::min(a, b), std::max(a, b), tic, tic, false};
    }
    // A fast touch, or one after a gap longer than HOOK_GAP_TICS, restarts the slow-contact timer.
    if (!slow || tic - h->seen > HOOK_GAP_TICS)
        h->since = tic;
    h->seen = tic;
    // Returns true only on the tic the pair turns loose, after HOOK_TICS of slow touching; later
    // calls return false.
    if (h->loose || tic - h->since < HOOK_TICS)
        return false;
    h->loose = true;
    return true;
}

void hook_forget(hook_table *t, int32_t tic)
{
    // Compacts the table in place, keeping order, and drops pairs not seen within HOOK_GAP_TICS or
    // seen after `tic`.
    size_t k = 0;
    for (size_t i = 0; i < t->n; ++i)
        if (tic - t->pair[i].seen <= HOOK_GAP_TICS && tic >= t->pair[i].seen)
            t->pair[k++] = t->pair[i];
    t->n = k;
}

namespace {

// A sphere (centre, radius) holding every sphere of a placed shape: the
// middle of their centres' box and the farthest reach from it.
struct bound {
    v3 centre;
    double radius = 0;
};
bound placed_bound(const ShapeInstance &s)
{
    bound b;
    // An object without spheres keeps the default centre and radius 0.
    if (s.world.empty())
        return b;
    v3 lo = to_v3(s.world[0].data()), hi = lo;
    for (const auto &w : s.world) {
        v3 c = to_v3(w.data());
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
    // The middle of the box, not the smallest enclosing sphere: radius-1 spheres at x = 0 and x =
    // 4 give centre x = 2 and radius 3.
    b.centre = (lo + hi) * 0.5;
    for (size_t i = 0; i < s.world.size(); ++i)
        b.radius = std::max(b.radius, length(to_v3(s.world[i].data()) - b.centre) + s.shape->spheres[i].radius);
    return b;
}

// Whether a part (everything within `reach` of `at`) can touch anything in
// the bound; the margin keeps rounding from ever passing over a touch.
bool may_touch(v3 at, double reach, const bound &b)
{
    double clear = reach + b.radius + 1.0 / 1024;
    return length2(at - b.centre) <= clear * clear;
}

} // namespace

int collide_with_object(RiderState *r, const ShapeInstance *object, dxBody *object_body)
{
    if (!r || !r->built || !object || !object->shape)
        return 0;
    // Parts out of the object's reach touch none of its spheres: their tests
    // are passed over.
    const bound ob = placed_bound(*object);
    // Bit `part` is set for each part that touched the object.
    int hits = 0;
    for (int part = 0; part < BODY_COUNT; ++part) {
        if (!may_touch(body_pos(r->body[size_t(part)].get()), part_reach(r, part), ob))
            continue;
        if (is_wheel(part)) {
            if (wheel_against_shape(object, object_body, &r->wheel[part == BODY_FRONT_WHEEL ? 0 : 1], 0))
                hits |= 1 << part;
            continue;
        }
        place(r, part);
        if (collide_spheres(r->shape[size_t(part)], r->body[size_t(part)].get(), *object, object_body, 0))
            hits |= 1 << part;
    }
    if (hits & hit_bit(BODY_RIDER)) {
        dBodyID rb = r->body[BODY_RIDER].get();
        v3 rel = body_vel(rb) - (object_body ? body_vel(object_body) : v3{});
        // A rider body hitting the object at a relative speed above 20 (400 is 20 squared)
        // crashes, unless already down or bump_timer is negative.
        if (length2(rel) > 400 && !r->down && r->bump_timer >= 0)
            rider_crash(r);
    }
    return hits;
}

bool collide_own_parts(RiderState *r, int a, int b, int mode)
{
    // Out-of-range part indices report no touch rather than indexing past the arrays.
    if (!r || !r->built || a < 0 || b < 0 || a >= BODY_COUNT || b >= BODY_COUNT)
        return false;
    place(r, a);
    place(r, b);
    return collide_spheres(r->shape[size_t(a)], r->body[size_t(a)].get(), r->shape[size_t(b)],
                           r->body[size_t(b)].get(), mode);
}
