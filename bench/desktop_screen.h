// A desktop-like screen for the image benchmarks: a background colour and windows
// with title-bar gradients and rows of glyph-like dots on white.  0x00RRGGBB values;
// the generator's state is the caller's, so that it can go on drawing with it.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint32_t> desktopScreen(uint32_t W, uint32_t H, std::mt19937& rng) {
    std::vector<uint32_t> v(size_t(W) * H, 0x3A6EA5u);
    for (int k = 0; k < 14; ++k) {
        const uint32_t x0 = rng() % 1500, y0 = rng() % 800;
        const uint32_t ww = 300 + rng() % 600, wh = 200 + rng() % 500;
        for (uint32_t y = y0; y < y0 + wh && y < H; ++y)
            for (uint32_t x = x0; x < x0 + ww && x < W; ++x) {
                uint32_t c;
                if (y - y0 < 24)
                    c = (uint32_t(40 + (x - x0) * 100 / ww) << 16) | 0x5080u;
                else if ((y - y0) % 16 < 10 && rng() % 3 == 0)
                    c = 0x202020u | (rng() % 4) * 0x151515u;
                else
                    c = 0xFFFFFFu;
                v[size_t(y) * W + x] = c;
            }
    }
    return v;
}
