// Keysym case classes, at the edges of every range and the exceptions inside them.
#include <gtest/gtest.h>

#include "input/xkb/xkb_text.h"

namespace {

TEST(XkbKSCheckCase, Ranges) {
    const unsigned U = _XkbKSUpper, L = _XkbKSLower;
    struct Case {
        KeySym ks;
        unsigned want;
    } cases[] = {
        {0x40, 0},    {0x41, U},     {0x5a, U},     {0x5b, 0},     {0x60, 0},     {0x61, L},     {0x7a, L},
        {0x7b, 0},    {0xbf, 0},     {0xc0, U},     {0xd7, 0},     {0xde, U},     {0xdf, L},     {0xf7, 0},
        {0xff, L},    {0x1a0, 0},    {0x1a1, U},    {0x1a2, 0},    {0x1af, U},    {0x1b0, 0},    {0x1b1, L},
        {0x1b2, 0},   {0x1b7, 0},    {0x1bd, 0},    {0x1bf, L},    {0x1c0, U},    {0x1de, U},    {0x1df, 0},
        {0x1e0, L},   {0x1fe, L},    {0x1ff, 0},    {0x2a1, U},    {0x2ac, U},    {0x2ad, 0},    {0x2b1, L},
        {0x2bc, L},   {0x2c5, U},    {0x2de, U},    {0x2e5, L},    {0x2fe, L},    {0x3a2, L},    {0x3a3, U},
        {0x3ac, U},   {0x3b3, L},    {0x3bc, L},    {0x3bd, U},    {0x3be, 0},    {0x3bf, L},    {0x3c0, U},
        {0x3de, U},   {0x3e0, L},    {0x3fe, L},    {0x13bc, U},   {0x13bd, L},   {0x13be, U},   {0x13bf, 0},
        {0x1400, 0},  {0x6c1, 0},    {0xff80, 0},   {0x1000041, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(_XkbKSCheckCase(c.ks), c.want) << std::hex << c.ks;
}

}  // namespace
