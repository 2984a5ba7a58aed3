// world.cpp -- the one physics world and its contact group, the rider slot
// table, and the order of one simulation tic.
//
// Every rider shares the world, so every contact, tether and per-tic motor
// lives in the one contact group and is thrown away after the step.
#include "platform/platform.h"
#include "sim/physics_local.h"

#include <algorithm>
#include <thread>

void body_deleter::operator()(dxBody *b) const
{
    dBodyDestroy(b);
}
void joint_deleter::operator()(dxJoint *j) const
{
    dJointDestroy(j);
}

namespace {

struct world_deleter {
    void operator()(dxWorld *w) const { dWorldDestroy(w); }
};
struct group_deleter {
    void operator()(dxJointGroup *g) const { dJointGroupDestroy(g); }
};

// Declared before the rider table: statics die in reverse order, so any
// rider still built at exit is destroyed while its world still exists.
bool g_ode_open = false;
// Separate contact islands (riders not touching each other) are solved on
// both cores: each island's solution does not depend on which thread
// solves it, so results stay the same.
std::unique_ptr<dxWorld, world_deleter> g_world;
// The helper thread and what it serves. Declared after the world, so that
// at exit it stops first; its thread must be told to end before the pool
// is freed, or freeing it waits for ever.
struct island_threads {
    dxThreadingImplementation *impl = nullptr;
    dxThreadingThreadPool *pool = nullptr;
    void stop()
    {
        if (g_world)
            dWorldSetStepThreadingImplementation(g_world.get(), nullptr, nullptr);
        if (impl)
            dThreadingImplementationShutdownProcessing(impl);
        if (pool) {
            dThreadingThreadPoolWaitIdleState(pool);
            dThreadingFreeThreadPool(pool);
        }
        if (impl)
            dThreadingFreeImplementation(impl);
        pool = nullptr;
        impl = nullptr;
    }
    ~island_threads() { stop(); }
};
island_threads g_islands;
std::unique_ptr<dxJointGroup, group_deleter> g_group;
// The rider slot table lives for the run (other folders keep slot numbers);
// the riders in it belong to the loaded track: freeing the track destroys
// every one, which leaves each slot as a fresh RiderState.
std::array<RiderState, MAX_RIDERS> g_riders;
physics_hooks g_hooks;
// The tic and terrain of the step being run, set at the start of each.
int32_t g_tic = 0;
const Terrain *g_terrain = nullptr;
int g_largest_island = 0;
// Pairs of riders touching at a walking pace, and those let loose.
hook_table g_hooked;

// The touching riders of one tic as groups (union-find over the colliding
// riders' positions in the collision order).
struct island_sets {
    std::array<int, MAX_RIDERS> parent{};
    std::array<int, MAX_RIDERS> size{};
    int find(int a)
    {
        while (parent[size_t(a)] != a)
            a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        return a;
    }
    void join(int a, int b)
    {
        a = find(a), b = find(b);
        if (a == b)
            return;
        if (size[size_t(a)] < size[size_t(b)])
            std::swap(a, b);
        parent[size_t(b)] = a;
        size[size_t(a)] += size[size_t(b)];
    }
};

void update_rider(const physics_tic_params &p, RiderState *r, int32_t tic)
{
    if (p.before_update)
        p.before_update(p.ctx, r, tic);
    if (g_hooks.update) {
        g_hooks.update(r, tic);
    } else if (r->presence > 0.25f) {
        // a bare bike: suspension and the rider held on, nobody riding
        rider_mount_springs(r);
        suspension_forces(r);
        if (!r->down && tic >= 2)
            joint_drift_correction(r);
    }
}

double frame_speed2(const RiderState *r)
{
    return length2(body_vel(r->body[BODY_FRAME].get()));
}

// The colliding riders of one tic, fastest frame first, with what the pair
// tests read of each: kept in fixed arrays, so a tic allocates nothing.
struct collision_order {
    std::array<RiderState *, MAX_RIDERS> rider{};
    std::array<double, MAX_RIDERS> speed2{};
    std::array<v3, MAX_RIDERS> frame{};
    std::array<double, MAX_RIDERS> reach{};
    size_t count = 0;
    void add(RiderState *r)
    {
        rider[count] = r;
        speed2[count] = frame_speed2(r);
        ++count;
    }
    // A stable insertion sort by falling speed: riders of equal speed keep
    // their slot order.
    void sort()
    {
        for (size_t k = 1; k < count; ++k) {
            RiderState *r = rider[k];
            double s = speed2[k];
            size_t at = k;
            for (; at > 0 && s > speed2[at - 1]; --at) {
                rider[at] = rider[at - 1];
                speed2[at] = speed2[at - 1];
            }
            rider[at] = r;
            speed2[at] = s;
        }
    }
};

// Every pair once, the faster rider first, in the sorted order; records the
// largest group of riders touching each other. A pair hooked together at a
// walk for long is let loose (not collided) until apart. Each rider's reach and shape
// placement are worked out once for all its pairs: the bodies stand still
// until the step.
void collide_all_pairs(collision_order &order, int32_t tic)
{
    island_sets sets;
    for (size_t a = 0; a < order.count; ++a) {
        sets.parent[a] = int(a);
        sets.size[a] = 1;
        order.frame[a] = body_pos(order.rider[a]->body[BODY_FRAME].get());
        order.reach[a] = rider_reach(order.rider[a]);
        place_rider_shapes(order.rider[a]);
    }
    for (size_t a = 0; a < order.count; ++a)
        for (size_t b = a + 1; b < order.count; ++b) {
            RiderState *ra = order.rider[a], *rb = order.rider[b];
            if (!riders_in_reach(order.frame[a], order.reach[a], order.frame[b], order.reach[b]) ||
                hook_loose(&g_hooked, ra->slot, rb->slot, tic) || !collide_placed_riders(ra, rb, 0, tic))
                continue;
            sets.join(int(a), int(b));
            bool slow = order.speed2[a] < HOOK_PACE * HOOK_PACE && order.speed2[b] < HOOK_PACE * HOOK_PACE;
            if (hook_touch(&g_hooked, ra->slot, rb->slot, slow, tic))
                velk_say(VELK_LOG, "riders %d and %d hooked together: let loose until apart\n", ra->slot, rb->slot);
        }
    hook_forget(&g_hooked, tic);
    g_largest_island = 0;
    for (size_t a = 0; a < order.count; ++a)
        g_largest_island = std::max(g_largest_island, sets.size[size_t(sets.find(int(a)))]);
}


// One helper thread beside the main one when there is a second core; the
// step runs on the main thread alone when anything fails.
void start_island_threads()
{
    if (std::thread::hardware_concurrency() < 2 || g_islands.impl)
        return;
    g_islands.impl = dThreadingAllocateMultiThreadedImplementation();
    if (g_islands.impl)
        g_islands.pool = dThreadingAllocateThreadPool(1, 0, dAllocateFlagBasicData, nullptr);
    if (!g_islands.impl || !g_islands.pool) {
        g_islands.stop();
        return;
    }
    dThreadingThreadPoolServeMultiThreadedImplementation(g_islands.pool, g_islands.impl);
    dWorldSetStepThreadingImplementation(g_world.get(), dThreadingImplementationGetFunctions(g_islands.impl),
                                         g_islands.impl);
    dWorldSetStepIslandsProcessingMaxThreadCount(g_world.get(), 2);
}

} // namespace

bool physics_init()
{
    if (g_world)
        return true;
    if (!g_ode_open) {
        if (!dInitODE2(0))
            return false;
        g_ode_open = true;
    }
    g_world.reset(dWorldCreate());
    g_group.reset(dJointGroupCreate(0));
    if (!g_world || !g_group) {
        g_group.reset();
        g_world.reset();
        return false;
    }
    dWorldSetGravity(g_world.get(), 0, GRAVITY_Y, 0);
    start_island_threads();
    return true;
}

void physics_shutdown()
{
    for (RiderState &r : g_riders)
        destroy_rider(&r);
    g_islands.stop();
    g_group.reset();
    g_world.reset();
    shape_cache_clear();
    if (g_ode_open) {
        dCloseODE();
        g_ode_open = false;
    }
}

dxWorld *physics_world()
{
    return g_world.get();
}
dxJointGroup *physics_contact_group()
{
    return g_group.get();
}

RiderState *rider_slot(int slot)
{
    if (slot < 0 || slot >= MAX_RIDERS)
        return nullptr;
    return &g_riders[size_t(slot)];
}

void physics_set_hooks(const physics_hooks &h)
{
    g_hooks = h;
}

std::vector<const char *> missing_physics_hooks()
{
    std::vector<const char *> missing;
    if (!g_hooks.crash)
        missing.push_back("crash");
    if (!g_hooks.update)
        missing.push_back("update");
    return missing;
}

int physics_largest_island()
{
    return g_largest_island;
}

int32_t physics_current_tic()
{
    return g_tic;
}

const Terrain *physics_current_terrain()
{
    return g_terrain;
}

void rider_crash(RiderState *r)
{
    r->crashes++;
    if (g_hooks.crash)
        g_hooks.crash(r);
}

dJointID add_contact(dBodyID b1, dBodyID b2, v3 pos, v3 normal, double depth, double mu, soft_params sp,
                     const v3 *fdir1)
{
    dContact c{};
    c.surface.mode = CONTACT_MODE;
    c.surface.mu = mu;
    c.surface.soft_erp = sp.erp;
    c.surface.soft_cfm = sp.cfm;
    store(c.geom.pos, pos);
    store(c.geom.normal, normal);
    c.geom.depth = depth;
    if (fdir1) {
        c.surface.mode |= dContactFDir1;
        store(c.fdir1, *fdir1);
    }
    dJointID j = dJointCreateContact(g_world.get(), g_group.get(), &c);
    dJointAttach(j, b1, b2);
    return j;
}

void physics_tic(const physics_tic_params &p)
{
    if (!g_world)
        return;
    g_tic = p.tic;
    g_terrain = p.terrain;
    auto active = [](const RiderState &r) { return r.built && r.presence > 0.25f; };

    // Contacts of the riders simulated here.
    for (RiderState &r : g_riders)
        if (active(r) && r.simulated)
            terrain_contacts(&r, p.terrain);

    // Rider collisions, fastest first.
    if (p.rider_collisions) {
        collision_order order;
        for (RiderState &r : g_riders)
            if (active(r) && r.collides)
                order.add(&r);
        order.sort();
        if (!p.online) {
            collide_all_pairs(order, p.tic);
        } else {
            RiderState *local = rider_slot(p.local_slot);
            if (local && active(*local) && local->collides)
                for (size_t k = 0; k < order.count; ++k)
                    if (order.rider[k] != local)
                        (void)collide_riders(local, order.rider[k], 1, p.tic);
        }
    }

    // Roost and tyre marks are not made here: the race tic throws them
    // after this function returns, from the contacts this step used
    // (race/race_tic.cpp).

    // The step; this tic's contacts go with it.
    dWorldStep(g_world.get(), PHYSICS_TIC);
    dJointGroupEmpty(g_group.get());

    // Digging is not done here either: the race tic digs after this
    // function returns, with the race's dig accumulators (race/race_tic.cpp).

    // Rider updates: forces and motors for the next step.
    for (RiderState &r : g_riders)
        if (r.built && r.simulated)
            update_rider(p, &r, p.tic);
}
