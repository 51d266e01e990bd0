#include "proxy/display/visual_map.h"

#include <bit>
#include <cstring>

namespace qorx {

int hostImageDepth = 0;

namespace {

constexpr uint8_t kTrueColor = 4;
constexpr uint8_t kDirectColor = 5;

int describedDepth(int depth) { return depth == 15 || depth == 16 ? 24 : depth; }

int lowestBit(uint64_t mask) { return mask ? std::countr_zero(mask) : 0; }

uint32_t layoutOf(uint8_t r, uint8_t g, uint8_t b) {
    if (r == 0 && g == 1 && b == 2) return 2;  // RGBX
    if (r == 2 && g == 1 && b == 0) return 3;  // BGRX
    if (r == 1 && g == 2 && b == 3) return 4;  // XRGB
    if (r == 3 && g == 2 && b == 1) return 5;  // XBGR
    return 0;
}

void layout24(XioConnection* c, XioVisual* v) {
    uint8_t pos[3] = {static_cast<uint8_t>(lowestBit(v->red_mask) / 8 & 3),
                      static_cast<uint8_t>(lowestBit(v->green_mask) / 8 & 3),
                      static_cast<uint8_t>(lowestBit(v->blue_mask) / 8 & 3)};
    uint8_t spare = 0;
    while (spare < 3 && (spare == pos[0] || spare == pos[1] || spare == pos[2])) spare++;
    const bool msbFirst = c->setup && c->setup->image_byte_order == 1;
    c->pixel_visual = v;
    for (int i = 0; i < 3; i++) c->pixel_conv[i] = pos[i];
    c->pixel_conv[3] = spare;
    for (int i = 0; i < 4; i++)
        c->pixel_conv[4 + i] = msbFirst ? static_cast<uint8_t>(3 - c->pixel_conv[i]) : c->pixel_conv[i];
    c->pixel_layout = layoutOf(c->pixel_conv[4], c->pixel_conv[5], c->pixel_conv[6]);
}

void layoutShallow(XioConnection* c, XioVisual* v) {
    const uint64_t masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
    c->pixel_visual = v;
    memset(c->pixel_conv, 0, sizeof c->pixel_conv);
    for (int i = 0; i < 3; i++) {
        const int bits = std::popcount(masks[i]);
        c->pixel_conv[2 * i] = static_cast<uint8_t>(bits >= 8 ? 0 : 8 - bits);
        c->pixel_conv[2 * i + 1] = static_cast<uint8_t>(lowestBit(masks[i]));
    }
    c->pixel_layout = 0;
}

}  // namespace

HostVisualChoice chooseHostVisual(XioConnection* c) {
    HostVisualChoice out;
    hostImageDepth = 0;
    if (!c) return out;
    c->pixel_visual = nullptr;
    memset(c->pixel_conv, 0, sizeof c->pixel_conv);
    c->pixel_layout = 0;
    int bestDescribed = 0, bestReal = 0;
    for (int32_t i = 0; i < c->nvisuals; i++) {
        const XioVisual& v = c->visuals[i];
        if (v.c_class == kDirectColor) continue;
        const int described = describedDepth(v.depth);
        out.visuals.push_back({described, v.c_class});
        if (described > 24) continue;
        if (described > bestDescribed || (described == bestDescribed && v.depth > bestReal)) {
            bestDescribed = described;
            bestReal = v.depth;
        }
    }
    out.depth = bestDescribed;
    hostImageDepth = bestReal;
    if (bestReal == 0) return out;
    for (int32_t i = 0; i < c->nvisuals; i++) {
        XioVisual* v = &c->visuals[i];
        if (v->c_class != kTrueColor) continue;
        if (bestReal == 24 && v->depth == 24) layout24(c, v);
        if (bestReal < 24 && v->depth <= 23) layoutShallow(c, v);
    }
    return out;
}

void convertPixelToHost(uint8_t out[4], const uint8_t** src, int depth) {
    const uint8_t* s = *src;
    *src += 4;
    if (!gpXio || (depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
        memcpy(out, s, 4);
        return;
    }
    const uint8_t* c = gpXio->pixel_conv;
    if (depth == 15 || depth == 16) {
        // s0 is blue, s1 green, s2 red (the pixel 0xRRGGBB in memory order).
        const uint32_t v = uint32_t(s[2] >> c[0]) << c[1] | uint32_t(s[1] >> c[2]) << c[3] |
                           uint32_t(s[0] >> c[4]) << c[5];
        memcpy(out, &v, 4);
        return;
    }
    memset(out, 0, 4);
    out[c[2] & 3] = s[0];
    out[c[1] & 3] = s[1];
    out[c[0] & 3] = s[2];
    if (depth == 32) out[c[3] & 3] = s[3];
}

uint32_t pixelToHost(uint32_t pixel, int depth) {
    uint8_t in[4], out[4];
    memcpy(in, &pixel, 4);
    const uint8_t* p = in;
    convertPixelToHost(out, &p, depth);
    uint32_t v;
    memcpy(&v, out, 4);
    return v;
}

// Until MatchVisuals has run no visual is mapped.
uint32_t visualRemoteToHost(uint32_t) { return 0; }
uint32_t visualHostToRemote(uint32_t) { return 0; }

}  // namespace qorx
