/*
 * Builds against the buffer header and checks that a null buffer has length zero.
 */
#include <gtest/gtest.h>
#include "foundation/dyna_buf.h"
TEST(Smoke, Builds) { EXPECT_EQ(bufLen(nullptr), 0u); }
