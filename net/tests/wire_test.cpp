// The wire helpers and the reliable channel.

#include "net/net.h"
#include "platform/tests/say_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fields are little-endian, so the bytes 1, 2, 3, 4 read as 0x04030201. A refused read leaves `ok`
// false for good: the later reads fail even though two bytes are still there.
TEST(NetWire, ReaderStopsAtTheEnd)
{
    const uint8_t d[6] = {1, 2, 3, 4, 5, 6};
    net_reader r{d, sizeof d, 0};
    EXPECT_EQ(r.u32(), 0x04030201u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.u32(), 0u);  // two bytes left: refused
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.u8(), 0);  // once failed, every read fails
    EXPECT_EQ(r.bytes(1), nullptr);
}

TEST(NetWire, RaceLengthTexts)
{
    // Each case is tics, laps and the text expected; the text holds minutes only when tics is
    // above zero, with 128 tics to a second and 60 seconds to a minute.
    struct {
        int32_t tics, laps;
        const char *text;
    } cases[] = {
        {0, 3, "3 laps"},
        {-5, 2, "2 laps"},
        {128 * 60 * 5, 0, "5 minutes"},
        {128 * 60 * 5, 2, "5 minutes + 2 laps"},
        {128 * 90, 1, "2 minutes + 1 laps"},  // 1.5 rounds to 2
    };
    for (const auto &c : cases) {
        char buf[64];
        net_race_length_text(c.tics, c.laps, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// Gathers each delivered body as a string, so the order and content of deliveries can be checked
// afterwards.
struct received {
    std::vector<std::string> bodies;
};

// The delivery callback for net_reliable_receive; ctx must point to a `received`.
void collect(void *ctx, const uint8_t *body, size_t length)
{
    static_cast<received *>(ctx)->bodies.emplace_back(reinterpret_cast<const char *>(body), length);
}

// A description splits at "|" and newlines into its fields, whatever form
// or length it comes in.
TEST(NetWire, RiderDescriptionsSplitIntoFields)
{
    struct row {
        const char *text;
        net_rider_fields want;
    };
    const row rows[] = {
        {"kx250f|@gear.png|@kx-blue.png|@wheels.png|@lid.png\n42\nAnna",
         {"kx250f", "@gear.png", "@kx-blue.png", "@wheels.png", "@lid.png", "42", "Anna"}},
        {"rm125\n7\nTester", {"rm125", "", "", "", "", "7", "Tester"}},       // the short form
        {"rm125||||\n1234\nLong", {"rm125", "", "", "", "", "123", "Long"}},  // the number keeps 3
        {"yz125|a|b", {"yz125", "a", "b", "", "", "", ""}},                   // cut short
        {"a|b|c|d|e|f\n1\nx\ny", {"a", "b", "c", "d", "e", "1", "x"}},        // extra fields dropped
        {"", {}},
    };
    // Each of the seven fields is compared on its own, so a failure names the field that differs.
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        net_rider_fields f = net_split_description(r.text);
        EXPECT_EQ(f.bike, r.want.bike);
        EXPECT_EQ(f.gear, r.want.gear);
        EXPECT_EQ(f.bike_graphics, r.want.bike_graphics);
        EXPECT_EQ(f.wheel_graphics, r.want.wheel_graphics);
        EXPECT_EQ(f.helmet, r.want.helmet);
        EXPECT_EQ(f.number, r.want.number);
        EXPECT_EQ(f.name, r.want.name);
    }
    // With no '|' the whole 3000-byte first line lands in `bike` and is cut to 127 bytes; the
    // third line is cut to 63.
    net_rider_fields big = net_split_description(std::string(3000, 'b') + "\n1\n" + std::string(3000, 'n'));
    EXPECT_EQ(big.bike.size(), 127u);
    EXPECT_EQ(big.name.size(), 63u);
}

TEST(NetReliable, OutOfOrderMessagesAreHandledInOrder)
{
    // Each body starts with 19 as its sub-type byte. Seq 2 arrives while 0 is expected, so it is
    // kept and nothing is delivered; 0 then delivers itself, and 1 delivers itself followed by the
    // kept 2.
    net_reliable_in in;
    received got;
    const uint8_t m0[] = {19, 'a'}, m1[] = {19, 'b'}, m2[] = {19, 'c'};
    net_reliable_receive(&in, 2, m2, 2, collect, &got);
    EXPECT_TRUE(got.bodies.empty());
    net_reliable_receive(&in, 0, m0, 2, collect, &got);
    net_reliable_receive(&in, 2, m2, 2, collect, &got);  // a duplicate early one is kept once
    net_reliable_receive(&in, 1, m1, 2, collect, &got);
    ASSERT_EQ(got.bodies.size(), 3u);
    EXPECT_EQ(got.bodies[0][1], 'a');
    EXPECT_EQ(got.bodies[1][1], 'b');
    EXPECT_EQ(got.bodies[2][1], 'c');
    EXPECT_EQ(in.expected, 3u);
    net_reliable_receive(&in, 1, m1, 2, collect, &got);  // old: dropped
    EXPECT_EQ(got.bodies.size(), 3u);
}

TEST(NetReliable, TheWindowBoundsWhatIsKept)
{
    net_reliable_in in;
    received got;
    const uint8_t m[] = {19, 'x'};
    // With `expected` held at 0, only sequences 1 through NET_RELIABLE_WINDOW are close enough to
    // keep; every later one is too far ahead and is dropped.
    for (uint32_t seq = 1; seq < 10000; ++seq)
        net_reliable_receive(&in, seq, m, 2, collect, &got);
    EXPECT_LE(in.count, NET_RELIABLE_WINDOW);
    EXPECT_TRUE(got.bodies.empty());
    // Seq 0 frees the queue: it is delivered, then each kept message in turn, so
    // NET_RELIABLE_WINDOW + 1 bodies in all.
    net_reliable_receive(&in, 0, m, 2, collect, &got);
    EXPECT_EQ(got.bodies.size(), size_t(NET_RELIABLE_WINDOW) + 1);
    // Bodies too long for a message, or empty, are refused.
    std::vector<uint8_t> big(NET_RELIABLE_BODY + 1, 19);
    // Sent at the expected number, so any refusal comes from the length alone and not from the
    // sequence.
    net_reliable_receive(&in, in.expected, big.data(), big.size(), collect, &got);
    net_reliable_receive(&in, in.expected, m, 0, collect, &got);
    EXPECT_EQ(got.bodies.size(), size_t(NET_RELIABLE_WINDOW) + 1);
}

TEST(NetReliable, OneInFlightUntilAcknowledged)
{
    say_capture_begin();
    net_reliable_out out;
    const uint8_t a[] = {'h', 'i'};
    ASSERT_TRUE(net_reliable_push(&out, 19, a, 2));
    ASSERT_TRUE(net_reliable_push(&out, 19, a, 2));
    // A new message's resend time is 0, so it is due at the first call; the call then sets its
    // next resend time.
    const net_message *m = net_reliable_due(&out, 10.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->seq, 0u);
    // Length 3 is the sub-type byte plus the two payload bytes.
    EXPECT_EQ(m->length, 3);
    EXPECT_EQ(net_reliable_due(&out, 10.4), nullptr);  // resent every 0.5 s
    ASSERT_NE(net_reliable_due(&out, 10.5), nullptr);
    // An ack only removes the head of the queue, so seq 1 is ignored while seq 0 is still waiting.
    net_reliable_acked(&out, 1);  // not the head
    EXPECT_EQ(out.count, 2);
    net_reliable_acked(&out, 0);
    m = net_reliable_due(&out, 10.6);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->seq, 1u);
    // A full queue drops new messages: memory stays as it was made.
    for (int k = 0; k < NET_RELIABLE_QUEUE * 3; ++k)
        (void)net_reliable_push(&out, 19, a, 2);
    // One message was left after the ack, and the pushes stop once the ring holds
    // NET_RELIABLE_QUEUE.
    EXPECT_EQ(out.count, NET_RELIABLE_QUEUE);
    EXPECT_TRUE(said_part("Reliable queue full"));
    // A payload longer than a message is cut.
    net_reliable_out big;
    // 2000 bytes keep NET_RELIABLE_BODY - 1 of them after the sub-type byte.
    std::vector<uint8_t> text(2000, 'z');
    ASSERT_TRUE(net_reliable_push(&big, 19, text.data(), text.size()));
    EXPECT_EQ(big.ring[0].length, NET_RELIABLE_BODY);
    say_capture_end();
}

}  // namespace
