/*
 * Tests strict_int: it takes a whole 32-bit integer with optional surrounding spaces, a sign, or a
 * "$" or "0x" hex prefix, and refuses anything else with a quoted error. It also tests that
 * strict_int_in checks the range only after a successful conversion, so text that is not a number
 * gets the conversion error instead.
 */
#include "app/strint.h"

#include <gtest/gtest.h>

TEST(StrictInt, AcceptsWholeNumbersOnly) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"514", true, 514},
        {" 22 ", true, 22},
        {"-1", true, -1},
        {"+7", true, 7},
        {"$FF", true, 255},
        {"0x10", true, 16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        StrictInt r = strict_int(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(r.value, c.value) << c.text;
        else
            EXPECT_EQ(r.error, std::string("'") + c.text + "' is not a valid integer value");
    }
}

TEST(StrictInt, RangeIsCheckedAfterTheConversion) {
    EXPECT_TRUE(strict_int_in("65535", 0, 65535).ok);
    StrictInt r = strict_int_in("65536", 0, 65535);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "'65536' is not in the range 0..65535");
    EXPECT_EQ(strict_int_in("x", 0, 9).error, "'x' is not a valid integer value");
}
