// The UDP transport: resolving with and without a port, an idle receive,
// and the simulated delay and loss of received datagrams.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(Net, ResolveTakesAPortOnlyWhenItIsANumber)
{
    velk_net_address a;
    ASSERT_TRUE(velk_net_resolve("localhost:27000", 19800, &a));
    EXPECT_EQ(ntohs(a.port), 27000);
    EXPECT_EQ(ntohl(a.host), 0x7F000001u);
    ASSERT_TRUE(velk_net_resolve("localhost", 19800, &a));
    EXPECT_EQ(ntohs(a.port), 19800);
    // "localhost:abc" is looked up whole, as a host name, which does not exist.
    EXPECT_FALSE(velk_net_resolve("localhost:abc", 19800, &a));
    EXPECT_FALSE(velk_net_resolve("localhost:99999", 19800, &a));
    EXPECT_FALSE(velk_net_resolve(nullptr, 19800, &a));
}

TEST(Net, AnIdleReceiveIsNoError)
{
    int s = velk_net_open(0);
    ASSERT_NE(s, VELK_NET_NONE);
    uint8_t buf[64];
    velk_net_address from;
    EXPECT_EQ(velk_net_receive(s, buf, sizeof buf, &from), -1);
    EXPECT_EQ(velk_net_error_name(), nullptr);
    velk_net_close(s);
}

// Sends one datagram from a fresh socket to `to`.
void send_one(const velk_net_address &to, uint8_t value)
{
    int s = velk_net_open(0);
    ASSERT_NE(s, VELK_NET_NONE);
    ASSERT_EQ(velk_net_send(s, &value, 1, to), 1);
    velk_net_close(s);
}

TEST(Net, SimulatedDelayAndLoss)
{
    const int port = 19861;
    int s = velk_net_open(port);
    ASSERT_NE(s, VELK_NET_NONE);
    velk_net_address to;
    ASSERT_TRUE(velk_net_resolve("127.0.0.1", port, &to));
    uint8_t buf[VELK_NET_MAX_DATAGRAM];
    velk_net_address from;

    velk_net_set_simulation(0.2, 0);
    EXPECT_TRUE(velk_net_simulating());
    send_one(to, 42);
    velk_sleep(0, 20000);
    EXPECT_EQ(velk_net_receive_simulated(s, buf, sizeof buf, &from, 10.0), -1);  // arrives, waits
    EXPECT_EQ(velk_net_receive_simulated(s, buf, sizeof buf, &from, 10.2), -1);  // not later yet
    ASSERT_EQ(velk_net_receive_simulated(s, buf, sizeof buf, &from, 10.21), 1);
    EXPECT_EQ(buf[0], 42);
    EXPECT_EQ(ntohl(from.host), 0x7F000001u);

    velk_net_set_simulation(0, 100);
    for (uint8_t k = 0; k < 20; ++k)
        send_one(to, k);
    velk_sleep(0, 20000);
    for (double now = 20; now < 30; now += 0.5)
        EXPECT_EQ(velk_net_receive_simulated(s, buf, sizeof buf, &from, now), -1);

    velk_net_set_simulation(0, 0);
    EXPECT_FALSE(velk_net_simulating());
    velk_net_close(s);
}

}  // namespace
