// Rates from successive serial statistics reports.

#include "app/traffic.h"

#include <gtest/gtest.h>

TEST(Traffic, RatesFromSuccessiveReports) {
    TrafficHistory h;
    EXPECT_FALSE(h.add(1, 10.0, 1000, 500)); // the base
    EXPECT_TRUE(h.add(1, 12.0, 1400, 580));
    EXPECT_TRUE(h.add(1, 12.5, 1500, 580));
    ASSERT_EQ(h.segments(1).size(), 1u);
    const auto& s = h.segments(1).front();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[0].t, 12.0);
    EXPECT_DOUBLE_EQ(s[0].tx, 200.0);
    EXPECT_DOUBLE_EQ(s[0].rx, 40.0);
    EXPECT_DOUBLE_EQ(s[1].tx, 200.0);
    EXPECT_DOUBLE_EQ(s[1].rx, 0.0);
    // Ports are apart.
    EXPECT_EQ(h.point_count(2), 0u);
    EXPECT_TRUE(h.segments(2).empty());
}

TEST(Traffic, CounterGoingBackwardsStartsANewSegment) {
    TrafficHistory h;
    h.add(3, 0, 5000, 5000);
    h.add(3, 1, 6000, 5100);
    EXPECT_FALSE(h.add(3, 2, 100, 5200)); // the send counter restarted
    EXPECT_TRUE(h.add(3, 3, 300, 5300));
    ASSERT_EQ(h.segments(3).size(), 2u);
    EXPECT_EQ(h.segments(3)[0].size(), 1u);
    ASSERT_EQ(h.segments(3)[1].size(), 1u);
    EXPECT_DOUBLE_EQ(h.segments(3)[1][0].tx, 200.0);
    for (const auto& seg : h.segments(3)) {
        for (const auto& p : seg) EXPECT_GE(p.tx, 0) << p.t;
    }
    // Two restarts in a row leave no empty segment behind.
    h.add(3, 4, 10, 10);
    h.add(3, 5, 5, 5);
    EXPECT_EQ(h.segments(3).size(), 3u);
}

TEST(Traffic, WrapAt32BitsCountsOn) {
    TrafficHistory h;
    h.add(1, 0, 0xFFFFFF00u, 0);
    EXPECT_TRUE(h.add(1, 1, 0x100, 0));
    ASSERT_EQ(h.segments(1).size(), 1u);
    EXPECT_DOUBLE_EQ(h.segments(1)[0][0].tx, 512.0);
    EXPECT_TRUE(TrafficHistory::wrapped(0xF0000000u, 5));
    EXPECT_FALSE(TrafficHistory::wrapped(0x80000000u, 5)); // from the middle: a restart
}

TEST(Traffic, KeepsOnlyTheSpanAndTheBound) {
    TrafficHistory h(600, 1200);
    std::uint32_t c = 0;
    for (int s = 0; s <= 900; ++s, c += 10) h.add(1, s, c, c);
    EXPECT_EQ(h.point_count(1), 601u); // t = 300 .. 900
    EXPECT_DOUBLE_EQ(h.segments(1).front().front().t, 300.0);

    TrafficHistory small(600, 50);
    for (int i = 0; i <= 200; ++i) small.add(1, i * 0.01, i, i);
    EXPECT_EQ(small.point_count(1), 50u);
    // A report at the same instant gives no point and no division by zero.
    TrafficHistory same;
    same.add(1, 5, 10, 10);
    EXPECT_FALSE(same.add(1, 5, 20, 20));
}
