// Filter names and aliases against Xvfb's answer to QueryFilters.
#include <gtest/gtest.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <map>
#include <string>

#include "support/xvfb_server.h"
#include "xserver/picture_fixture.h"

namespace {

TEST(PictureFilterReal, NamesAndAliasesAgreeWithXvfb) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_render_query_filters_reply_t* rep =
        xcb_render_query_filters_reply(c, xcb_render_query_filters(c, xs->root), nullptr);
    ASSERT_NE(rep, nullptr);
    // name -> the filter name an alias stands for ("" for a filter itself).
    std::map<std::string, std::string> theirs;
    std::map<int, std::string> byReplyIndex;
    const uint16_t* alias = xcb_render_query_filters_aliases(rep);
    int n = 0;
    for (auto it = xcb_render_query_filters_filters_iterator(rep); it.rem; xcb_str_next(&it), n++)
        byReplyIndex[n] = std::string(xcb_str_name(it.data), xcb_str_name_length(it.data));

    qortest::PictureServer srv;
    std::map<std::string, std::string> ours;
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    for (int i = 0; i < ps->nfilters; i++) ours[ps->filters[i].name] = "";
    for (int i = 0; i < ps->nfilterAliases; i++) {
        PictFilterPtr f = PictureFindFilter(srv.screen, ps->filterAliases[i].alias, -1);
        ASSERT_NE(f, nullptr);
        ours[ps->filterAliases[i].alias] = f->name;
    }
    // An alias value is the id of the filter it stands for; the default names
    // take the same first ids on both sides, so our table names the target.
    for (const auto& [i, name] : byReplyIndex) {
        if (alias[i] == 0xffff) {
            theirs[name] = "";
        } else {
            std::string target;
            for (int k = 0; k < ps->nfilters; k++)
                if (ps->filters[k].id == alias[i]) target = ps->filters[k].name;
            theirs[name] = target.empty() ? "?" + std::to_string(alias[i]) : target;
        }
    }
    free(rep);
    xcb_disconnect(c);

    std::map<std::string, std::string> common;
    for (const auto& [name, target] : theirs)
        if (ours.count(name)) common[name] = target;
    EXPECT_EQ(common, ours);
    EXPECT_EQ(ours.size(), 6u);
}

}  // namespace
