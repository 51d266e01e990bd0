// Picture filters (names, case folding, aliases, the convolution check) and
// picture transforms on the stand-in screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xserver/picture_fixture.h"

namespace {

using qortest::PictureServer;

xFixed fx(double v) { return xFixed(v * 65536.0); }

TEST(PictureFilter, DefaultNamesIdsAndLookups) {
    PictureServer srv;
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    ASSERT_EQ(ps->nfilters, 3);
    const char* const fixed[] = {"nearest", "bilinear", "fast", "good", "best", "convolution"};
    for (int id = 0; id < 6; id++) EXPECT_EQ(PictureGetFilterId(fixed[id], -1, FALSE), id) << fixed[id];

    struct Case {
        const char* name;
        int len;
        int id;
    };
    const Case cases[] = {
        {"NEAREST", -1, 0},
        {"Nearest", -1, 0},
        {"nearest", 7, 0},
        {"near", 4, -1},                 // a prefix is not the name
        {"nearestX", 7, 0},              // only the first len bytes count
        {"nearest\0junk", 12, 0},        // a NUL inside len ends the name
        {"BiLinear", -1, 1},
        {"CONVOLUTION", -1, 5},
        {"nearestt", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureGetFilterId(c.name, c.len, FALSE), c.id) << c.name;

    // ISO Latin-1 letters fold too: a name made with an upper-case A-grave is found
    // in lower case.
    const int latin = PictureGetFilterId("\xC0rea", -1, TRUE);
    EXPECT_EQ(latin, 6);
    EXPECT_EQ(PictureGetFilterId("\xE0REA", -1, FALSE), latin);

    struct Find {
        const char* name;
        int id;  // -1: no record
        int width, height;
    };
    const Find finds[] = {
        {"nearest", 0, 1, 1}, {"fast", 0, 1, 1},  {"GOOD", 1, 2, 2},  {"best", 1, 2, 2},
        {"bilinear", 1, 2, 2}, {"convolution", 5, 0, 0}, {"\xC0rea", -1, 0, 0}, {"unknown", -1, 0, 0},
    };
    for (const Find& f : finds) {
        PictFilterPtr r = PictureFindFilter(srv.screen, f.name, -1);
        if (f.id < 0) {
            EXPECT_EQ(r, nullptr) << f.name;
            continue;
        }
        ASSERT_NE(r, nullptr) << f.name;
        EXPECT_EQ(r->id, f.id) << f.name;
        EXPECT_EQ(r->width, f.width) << f.name;
        EXPECT_EQ(r->height, f.height) << f.name;
        EXPECT_STREQ(r->name, fixed[f.id]);
    }
    EXPECT_EQ(PictureFindFilter(srv.screen, "convolution", -1)->ValidateParams, convolutionFilterValidateParams);
    EXPECT_EQ(PictureFindFilter(srv.screen, "nearest", -1)->ValidateParams, nullptr);

    // A picture starts with the nearest filter.
    PixmapPtr pix = srv.pixmap(2, 2, 32);
    PicturePtr p = srv.picture(&pix->drawable, PICT_a8r8g8b8);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->filter, 0u);
}

TEST(PictureFilter, AddAndAliasRules) {
    PictureServer srv;
    ScreenPtr s = srv.screen;
    // A filter the screen already has is refused; a new one takes the next id.
    EXPECT_EQ(PictureAddFilter(s, "NEAREST", nullptr, 1, 1), -1);
    EXPECT_EQ(PictureAddFilter(s, "box", nullptr, 3, 3), 6);
    EXPECT_EQ(PictureFindFilter(s, "box", -1)->width, 3);
    // An alias of a missing filter is refused; an alias to an alias is followed.
    EXPECT_FALSE(PictureSetFilterAlias(s, "missing", "whatever"));
    EXPECT_EQ(PictureGetFilterId("missing", -1, FALSE), -1);
    EXPECT_TRUE(PictureSetFilterAlias(s, "best", "finest"));
    EXPECT_EQ(PictureFindFilter(s, "finest", -1)->id, 1);
    // Retargeting an alias changes the entry in place.
    PictureScreenPtr ps = GetPictureScreen(s);
    const int aliases = ps->nfilterAliases;
    EXPECT_TRUE(PictureSetFilterAlias(s, "box", "best"));
    EXPECT_EQ(ps->nfilterAliases, aliases);
    EXPECT_EQ(PictureFindFilter(s, "best", -1)->id, 6);
    EXPECT_EQ(PictureFindFilter(s, "finest", -1)->id, 6);
}

TEST(PictureFilter, ConvolutionParameters) {
    PictureServer srv;
    struct Case {
        std::vector<xFixed> params;
        bool ok;
        int w, h;
    };
    std::vector<xFixed> nine(9, fx(1.0 / 9));
    auto with = [&](double w, double h, size_t n) {
        std::vector<xFixed> v{fx(w), fx(h)};
        v.insert(v.end(), n, fx(0.5));
        return v;
    };
    const Case cases[] = {
        {with(3, 3, 9), true, 3, 3},
        {with(3, 3, 8), false, 0, 0},
        {with(2.5, 3, 9), false, 0, 0},
        {with(3, 2.5, 9), false, 0, 0},
        {with(1, 1, 1), true, 1, 1},
        {with(1, 5, 6), true, 1, 5},     // more values than the footprint is fine
        {{fx(1), fx(1)}, false, 0, 0},   // fewer than three parameters
        {with(-3, -3, 9), false, 0, 0},  // negative sides with a positive product
        {with(0, 3, 9), false, 0, 0},
        {with(-1, 1, 9), false, 0, 0},
        {with(30000, 30000, 1), false, 0, 0},  // a footprint far beyond the values
    };
    for (const Case& c : cases) {
        int w = -7, h = -7;
        std::vector<xFixed> p = c.params;
        const Bool ok = convolutionFilterValidateParams(srv.screen, 5, p.data(), int(p.size()), &w, &h);
        EXPECT_EQ(bool(ok), c.ok) << p[0] / 65536.0 << "x" << p[1] / 65536.0 << " n=" << p.size();
        if (c.ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        } else {
            EXPECT_EQ(w, -7);  // nothing written on refusal
        }
    }
}

int transformCalls;
PictTransform* lastTransform;
int recordTransform(PicturePtr, PictTransform* t) {
    transformCalls++;
    lastTransform = t;
    return transformCalls == 3 ? BadMatch : Success;
}

TEST(PictureFilter, TransformsStoredOrCleared) {
    PictureServer srv;
    GetPictureScreen(srv.screen)->ChangePictureTransform = recordTransform;
    transformCalls = 0;
    PixmapPtr pix = srv.pixmap(2, 2, 32);
    PicturePtr p = srv.picture(&pix->drawable, PICT_a8r8g8b8);
    ASSERT_TRUE(p);
    p->serialNumber = 5;

    PictTransform scale2{};
    pixman_transform_init_scale(&scale2, fx(2), fx(2));
    scale2.matrix[2][2] = fx(2);  // every diagonal entry 2.0: a scaled identity
    PictTransform shear{};
    pixman_transform_init_identity(&shear);
    shear.matrix[0][1] = fx(0.5);
    PictTransform zero{};  // equal diagonal entries, but zero: a real (degenerate) matrix

    EXPECT_EQ(SetPictureTransform(p, &shear), Success);
    ASSERT_NE(p->transform, nullptr);
    EXPECT_NE(p->transform, &shear);
    EXPECT_EQ(memcmp(p->transform, &shear, sizeof shear), 0);
    EXPECT_EQ(lastTransform, p->transform);
    EXPECT_EQ(p->serialNumber, 5u | GC_CHANGE_SERIAL_BIT);

    EXPECT_EQ(SetPictureTransform(p, &scale2), Success);
    EXPECT_EQ(p->transform, nullptr);
    EXPECT_EQ(lastTransform, nullptr);

    // The screen's answer is returned.
    EXPECT_EQ(SetPictureTransform(p, &zero), BadMatch);
    ASSERT_NE(p->transform, nullptr);
    EXPECT_EQ(memcmp(p->transform, &zero, sizeof zero), 0);
    EXPECT_EQ(SetPictureTransform(p, nullptr), Success);
    EXPECT_EQ(p->transform, nullptr);
    EXPECT_EQ(transformCalls, 4);

    // A source picture keeps its matrix without asking any screen.
    PicturePtr src = createSourcePicture();
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(SetPictureTransform(src, &shear), Success);
    ASSERT_NE(src->transform, nullptr);
    EXPECT_EQ(transformCalls, 4);
    FreePicture(src, 0);
}

TEST(PictureFilter, NamesLiveUntilTheFirstScreenCloses) {
    {
        PictureServer srv;
        EXPECT_EQ(PictureGetFilterId("nearest", -1, FALSE), 0);
        EXPECT_EQ(PictureGetFilterId("extra", -1, TRUE), 6);
    }
    EXPECT_EQ(PictureGetFilterId("nearest", -1, FALSE), -1);
    EXPECT_EQ(PictureGetFilterId("extra", -1, FALSE), -1);
    // The next generation registers the same ids again.
    PictureServer again;
    EXPECT_EQ(PictureGetFilterId("convolution", -1, FALSE), 5);
    EXPECT_EQ(GetPictureScreen(again.screen)->nfilterAliases, 3);
}

}  // namespace
