// The software mixer behind every audio back end, and its voices.
//
// A voice is an 8-bit unsigned mono sample (shared, reference counted) with
// a source rate, a volume and a pan. Volume and pan become a level 0..31
// per output channel; a voice's channel part adds table_L[sample] to the
// channel's sums for each output frame and steps through its sample by
// source rate / output rate (integer part plus a 31-bit fraction: nearest
// sample, no interpolation). The parts are mixed loudest first and at most
// `budget` of them sound; the rest advance silently. A level change or a
// restart first plays on at the old level until the waveform changes sign,
// so volume steps do not click.
//
// Everything here runs under one mutex: the device's audio thread mixes
// under it and every voice call from the main thread takes it.

#include "platform/platform.h"
#include "platform/platform_local.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

struct audio_sample {
    int32_t refs = 1;
    std::vector<uint8_t> bytes;
};

namespace {

constexpr int LEVELS = 32;
constexpr uint32_t FRACTION_ONE = 1u << 31;
constexpr int MAX_PLAYING = 1024;

enum voice_flag : uint32_t {
    VOICE_LOOP = 1u << 0,
    VOICE_PLAYING = 1u << 1,
    VOICE_STEREO = 1u << 2,
    VOICE_RESTART = 1u << 3,
    VOICE_FINISHED = 1u << 4,
};

struct channel_part {
    uint32_t pos = 0;
    uint32_t frac = 0;
    int last_level = 0;
    bool restart = false;  // back to the start at the next zero crossing
};

}  // namespace

struct velk_voice {
    audio_sample *sample = nullptr;
    uint32_t out_rate = 22050, src_rate = 22050;
    uint32_t step_int = 1, step_frac = 0;
    int volume = 32767;
    int pan = 0;
    std::array<int, 2> level{};
    uint32_t flags = 0;
    std::array<channel_part, 2> part{};
};

namespace {

// The volume tables: level 1..31 by unsigned sample; level 0 is silence.
struct volume_tables {
    std::array<std::array<int16_t, 256>, LEVELS> t{};
    volume_tables()
    {
        for (int L = 1; L < LEVELS; ++L)
            for (int u = 0; u < 256; ++u)
                t[size_t(L)][size_t(u)] = int16_t(audio_volume_entry(L, u));
    }
};
const volume_tables &tables()
{
    static const volume_tables v;
    return v;
}

struct mixer_state {
    std::mutex mutex;
    bool open = false;
    audio_mixer_format format;
    void (*close_device)() = nullptr;
    std::array<velk_voice *, MAX_PLAYING> playing{};
    int playing_count = 0;
    std::vector<int32_t> sums;          // fragment x channels
    std::vector<int16_t> readback;      // fragment (mono)
    std::vector<uint8_t> device_bytes;  // fragment x channels, 8-bit
    size_t device_used = 0;             // bytes of device_bytes already handed out
    velk_audio_stats stats;
};
mixer_state &mixer()
{
    static mixer_state m;
    return m;
}

int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void derive_levels(velk_voice *v)
{
    int64_t vol = v->volume;
    v->level[0] = int(((int64_t(32767) - v->pan) * vol) >> 26);
    v->level[1] = int((vol * (int64_t(v->pan) + 32768)) >> 26);
}

void set_step(velk_voice *v)
{
    uint32_t out = std::max<uint32_t>(1, v->out_rate);
    v->step_int = v->src_rate / out;
    v->step_frac = uint32_t((uint64_t(v->src_rate % out) << 31) / out);
}

void add_playing(mixer_state &m, velk_voice *v)
{
    for (int i = 0; i < m.playing_count; ++i)
        if (m.playing[size_t(i)] == v)
            return;
    if (m.playing_count < MAX_PLAYING)
        m.playing[size_t(m.playing_count++)] = v;
}

void remove_playing(mixer_state &m, velk_voice *v)
{
    for (int i = 0; i < m.playing_count; ++i)
        if (m.playing[size_t(i)] == v) {
            m.playing[size_t(i)] = m.playing[size_t(--m.playing_count)];
            return;
        }
}

// Advances a part by one output frame; false when a non-looping voice has
// reached the end of its sample (it is then marked finished).
bool advance(velk_voice *v, channel_part *p, uint32_t length)
{
    p->pos += v->step_int;
    p->frac += v->step_frac;
    if (p->frac >= FRACTION_ONE) {
        p->frac -= FRACTION_ONE;
        ++p->pos;
    }
    if (p->pos < length)
        return true;
    if (v->flags & VOICE_LOOP) {
        p->pos %= length;
        return true;
    }
    v->flags |= VOICE_FINISHED;
    return false;
}

// Mixes one channel part of a voice into `sums` (stride frames apart) at
// level L for this fragment.
void mix_part(velk_voice *v, int ch, int L, int32_t *sums, int n, int stride)
{
    channel_part &p = v->part[size_t(ch)];
    const uint32_t length = uint32_t(v->sample->bytes.size());
    const uint8_t *s = v->sample->bytes.data();
    if (length == 0 || (v->flags & VOICE_FINISHED))
        return;
    const auto &tab = tables().t;
    int i = 0;
    bool restart = p.restart;
    int M = p.last_level;
    if (M != 0 && (L != M || restart) && p.pos < length) {
        // The old level plays on until the waveform changes sign.
        const uint8_t top = s[p.pos] & 0x80;
        for (; i < n; ++i) {
            uint8_t u = s[p.pos];
            if ((u & 0x80) != top)
                break;
            sums[i * stride] += tab[size_t(M)][u];
            if (!advance(v, &p, length))
                return;
        }
    }
    if (restart && i >= n)
        return;  // the restart waits for a crossing in the next fragment
    p.last_level = L;
    if (restart) {
        p.pos = 0;
        p.frac = 0;
        p.restart = false;
    }
    if (L == 0) {
        for (; i < n; ++i)
            if (!advance(v, &p, length))
                return;
        return;
    }
    const auto &row = tab[size_t(L)];
    for (; i < n; ++i) {
        sums[i * stride] += row[s[p.pos]];
        if (!advance(v, &p, length))
            return;
    }
}

// One fragment of n frames into m.sums: the levels from loud to quiet, the
// left and right parts alternately, the first `budget` audibly.
void mix_fragment(mixer_state &m, int n)
{
    const int channels = m.format.channels;
    std::fill(m.sums.begin(), m.sums.begin() + ptrdiff_t(n * channels), 0);
    std::array<int, LEVELS * 2> bucket_count{};
    // Counting sort by level: each entry is voice index * 2 + channel.
    static std::array<int, MAX_PLAYING * 2> order;
    static std::array<int, LEVELS * 2 + 1> start;
    for (int i = 0; i < m.playing_count; ++i)
        for (int ch = 0; ch < channels; ++ch)
            ++bucket_count[size_t(m.playing[size_t(i)]->level[size_t(ch)] * 2 + ch)];
    // Descending level; at one level the left list, then the right, taken
    // alternately below.
    start[0] = 0;
    for (int b = 0; b < LEVELS * 2; ++b)
        start[size_t(b + 1)] = start[size_t(b)] + bucket_count[size_t(b)];
    std::array<int, LEVELS * 2> fill = {};
    for (int i = 0; i < m.playing_count; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            int b = m.playing[size_t(i)]->level[size_t(ch)] * 2 + ch;
            order[size_t(start[size_t(b)] + fill[size_t(b)]++)] = i * 2 + ch;
        }
    int budget = m.format.budget;
    for (int level = LEVELS - 1; level >= 0; --level) {
        int li = start[size_t(level * 2)], le = start[size_t(level * 2 + 1)];
        int ri = le, re = start[size_t(level * 2 + 2)];
        bool take_left = true;
        while (li < le || ri < re) {
            int entry;
            if ((take_left && li < le) || ri >= re)
                entry = order[size_t(li++)];
            else
                entry = order[size_t(ri++)];
            take_left = !take_left;
            velk_voice *v = m.playing[size_t(entry / 2)];
            int ch = entry % 2;
            bool audible = budget > 0 && level > 0;
            if (audible)
                --budget;
            mix_part(v, ch, audible ? level : 0, m.sums.data() + ch, n, channels);
        }
    }
    // Finished voices leave; pending restarts are done.
    for (int i = m.playing_count - 1; i >= 0; --i) {
        velk_voice *v = m.playing[size_t(i)];
        if (!v->part[0].restart && !v->part[1].restart)
            v->flags &= ~uint32_t(VOICE_RESTART);
        if (v->flags & VOICE_FINISHED) {
            v->flags &= ~uint32_t(VOICE_PLAYING | VOICE_FINISHED);
            v->part[0].last_level = v->part[1].last_level = 0;
            remove_playing(m, v);
        }
    }
    ++m.stats.fragments;
}

uint8_t to_u8(int32_t sum)
{
    if (sum < -127)
        return 0;
    if (sum >= 127)
        return 255;
    return uint8_t(sum + 128);
}

int16_t to_s16(int32_t sum)
{
    if (sum < -126)
        return -32512;
    if (sum > 126)
        return 32512;
    return int16_t(sum * 256);
}

// The voice's sample bytes resampled to the output rate (nearest sample).
std::vector<uint8_t> resampled(const uint8_t *bytes, uint32_t length, uint32_t rate, uint32_t out_rate)
{
    uint64_t n = uint64_t(length) * out_rate / rate;
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i)
        out[size_t(i)] = bytes[size_t(std::min<uint64_t>(i * rate / out_rate, length - 1))];
    return out;
}

}  // namespace

int audio_volume_entry(int level, int u)
{
    if (level <= 0 || u == 128)
        return 0;
    if (u > 128)
        return (u - 129) * level / 32;
    if (u > 0)
        return -((127 - u) * level / 32);
    int a = 127 * level / 32;
    return a > 126 * level / 32 ? -a - 1 : -a;
}

int audio_mixahead_fragments(int ms)
{
    return clampi(int(int64_t(ms) * 64 / 1000), 1, 32);
}

bool audio_mixer_start(const audio_mixer_format &f, void (*close_device)())
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.open) {
        velk_log("Audio already open\n");
        return false;
    }
    m.format = f;
    m.format.channels = clampi(f.channels, 1, 2);
    m.format.fragment = std::max(1, f.fragment);
    m.format.rate = std::max(1, f.rate);
    m.format.budget = std::max(0, f.budget);
    size_t frames = size_t(m.format.fragment);
    m.sums.assign(frames * size_t(m.format.channels), 0);
    m.readback.assign(f.readback ? frames : 0, 0);
    m.device_bytes.assign(f.readback ? 0 : frames * size_t(m.format.channels), 128);
    m.device_used = m.device_bytes.size();
    m.close_device = close_device;
    m.stats = velk_audio_stats{};
    m.open = true;
    (void)tables();
    return true;
}

void audio_mixer_stop()
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.open = false;
    m.close_device = nullptr;
    for (int i = 0; i < m.playing_count; ++i)
        m.playing[size_t(i)]->flags &= ~uint32_t(VOICE_PLAYING | VOICE_RESTART | VOICE_FINISHED);
    m.playing_count = 0;
    m.sums.clear();
    m.readback.clear();
    m.device_bytes.clear();
}

void audio_mixer_fill_u8(uint8_t *out, int bytes)
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.open || m.device_bytes.empty()) {
        std::memset(out, 128, size_t(std::max(0, bytes)));
        return;
    }
    const int channels = m.format.channels;
    while (bytes > 0) {
        if (m.device_used >= m.device_bytes.size()) {
            mix_fragment(m, m.format.fragment);
            size_t total = size_t(m.format.fragment * channels);
            for (size_t i = 0; i < total; ++i)
                m.device_bytes[i] = to_u8(m.sums[i]);
            m.device_used = 0;
        }
        size_t take = std::min(size_t(bytes), m.device_bytes.size() - m.device_used);
        std::memcpy(out, m.device_bytes.data() + m.device_used, take);
        m.device_used += take;
        out += take;
        bytes -= int(take);
    }
}

bool velk_audio_open_readback(int rate, int fragment)
{
    velk_log("Opening readback audio...\n");
    audio_mixer_format f;
    f.rate = rate;
    f.channels = 1;
    f.fragment = fragment;
    f.readback = true;
    f.budget = velk_option_int("sound-channels", 16);
    if (rate <= 0 || fragment <= 0 || !audio_mixer_start(f, nullptr))
        return false;
    velk_log("Audio opened!\n");
    return true;
}

void velk_audio_close()
{
    mixer_state &m = mixer();
    void (*close_device)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (!m.open) {
            velk_log("Can't close audio, not open\n");
            return;
        }
        close_device = m.close_device;
    }
    // The device's thread is stopped first: it takes the mutex to mix.
    if (close_device)
        close_device();
    audio_mixer_stop();
}

bool velk_audio_is_open()
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.open;
}

int velk_audio_rate()
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.open ? m.format.rate : 0;
}

std::span<const int16_t> velk_audio_render()
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.open || !m.format.readback)
        return {};
    const int n = m.format.fragment;
    mix_fragment(m, n);
    for (int i = 0; i < n; ++i)
        m.readback[size_t(i)] = to_s16(m.sums[size_t(i)]);
    return {m.readback.data(), m.readback.size()};
}

velk_audio_stats velk_audio_get_stats()
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.stats;
}

// ---------------------------------------------------------------- voices

velk_voice *velk_voice_new(const uint8_t *bytes, uint32_t length, int rate)
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.open || (!bytes && length > 0))
        return nullptr;
    auto *v = new (std::nothrow) velk_voice;
    auto *s = new (std::nothrow) audio_sample;
    if (!v || !s) {
        delete v;
        delete s;
        return nullptr;
    }
    uint32_t out = uint32_t(m.format.rate);
    if (rate > 0 && uint32_t(rate) != out && length > 0)
        s->bytes = resampled(bytes, length, uint32_t(rate), out);
    else
        s->bytes.assign(bytes, bytes + length);
    v->sample = s;
    v->out_rate = v->src_rate = out;
    set_step(v);
    v->pan = m.format.channels == 2 ? 0 : -32768;
    if (m.format.channels == 2)
        v->flags |= VOICE_STEREO;
    derive_levels(v);
    return v;
}

velk_voice *velk_voice_duplicate(velk_voice *src)
{
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!src)
        return nullptr;
    auto *v = new (std::nothrow) velk_voice(*src);
    if (!v)
        return nullptr;
    ++v->sample->refs;
    v->flags &= uint32_t(VOICE_LOOP | VOICE_STEREO);
    v->part = {};
    return v;
}

void velk_voice_free(velk_voice *v)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    remove_playing(m, v);
    if (--v->sample->refs == 0)
        delete v->sample;
    delete v;
}

void velk_voice_start(velk_voice *v)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.open)
        return;
    if (!(v->flags & VOICE_PLAYING)) {
        v->part = {};
        v->flags |= VOICE_PLAYING;
        v->flags &= ~uint32_t(VOICE_FINISHED | VOICE_RESTART);
        add_playing(m, v);
    } else {
        v->flags |= VOICE_RESTART;
        v->flags &= ~uint32_t(VOICE_FINISHED);
        v->part[0].restart = true;
        v->part[1].restart = (v->flags & VOICE_STEREO) != 0;
    }
}

void velk_voice_stop(velk_voice *v)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (v->flags & VOICE_PLAYING)
        v->flags |= VOICE_FINISHED;
}

void velk_voice_set_rate(velk_voice *v, int hz)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    v->src_rate = uint32_t(std::max(1, hz));
    set_step(v);
}

void velk_voice_set_volume(velk_voice *v, int volume)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    v->volume = clampi(volume, 0, 32767);
    derive_levels(v);
}

void velk_voice_set_pan(velk_voice *v, int pan)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    v->pan = (v->flags & VOICE_STEREO) ? clampi(pan, -32768, 32767) : -32768;
    derive_levels(v);
}

void velk_voice_set_loop(velk_voice *v, bool loop)
{
    if (!v)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (loop)
        v->flags |= VOICE_LOOP;
    else
        v->flags &= ~uint32_t(VOICE_LOOP);
}

bool velk_voice_playing(velk_voice *v)
{
    if (!v)
        return false;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    return (v->flags & VOICE_PLAYING) != 0;
}

uint32_t velk_voice_position(velk_voice *v)
{
    if (!v)
        return 0;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    return (v->flags & VOICE_PLAYING) ? v->part[0].pos : 0;
}

void velk_voice_write(velk_voice *v, uint32_t count, const uint8_t *bytes, uint32_t offset)
{
    if (!v || !bytes)
        return;
    mixer_state &m = mixer();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::vector<uint8_t> &dst = v->sample->bytes;
    const uint32_t length = uint32_t(dst.size());
    if (length == 0)
        return;
    if (count > length) {
        // Only the last sample-length bytes land; they start where they
        // would have landed.
        offset = uint32_t((uint64_t(offset) + (count - length)) % length);
        bytes += count - length;
        count = length;
    }
    offset %= length;
    uint32_t first = std::min(count, length - offset);
    std::memcpy(dst.data() + offset, bytes, first);
    std::memcpy(dst.data(), bytes + first, count - first);
}
