// GLX and GL replies rewritten for the session, over a scripted host that answers
// with crafted replies: versions capped, extension lists cut to the permitted
// names, the vendor string, visual ids in configuration replies, and host replies
// whose counts or strings run past their data.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "glx_answers.h"
#include "proxy/display/visual_map.h"

namespace {

using namespace glxtest;

Bytes queryVersion(bool big, uint32_t major = 1, uint32_t minor = 4) {
    Request r(7, big);
    r.body().u32(major).u32(minor);
    return r.done();
}
Bytes serverString(bool big, uint32_t name, uint32_t screen = 0) {
    Request r(19, big);
    r.body().u32(screen).u32(name);
    return r.done();
}
Bytes glGetString(bool big, uint32_t name) {
    Request r(129, big);
    r.body().u32(5).u32(name);
    return r.done();
}
Bytes screenRequest(uint8_t minor, bool big) {
    Request r(minor, big);
    r.body().u32(0);
    return r.done();
}

class GlxReplies : public GlxAnswers {
protected:
    // One request answered with one host reply: the forwarded answer.
    Forwarded one(const std::string& answer, const ClientRequest& request) {
        const auto out = exchange(answer, {request});
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? Forwarded{} : out[0];
    }
    // A string request answered with `host`: the string the session gets.
    std::string answered(const Bytes& request, const std::string& host) {
        return forwardedString(one(stringReply(1, host), {false, request}));
    }
};

TEST_F(GlxReplies, QueryVersionIsCappedAt13) {
    struct Row {
        uint32_t major, minor, wantMajor, wantMinor;
    };
    for (const Row& r : {Row{1, 4, 1, 3}, Row{2, 0, 1, 0}, Row{1, 2, 1, 2}, Row{1, 3, 1, 3}, Row{0xFFFFFFFF, 9, 1, 3}}) {
        for (bool big : {false, true}) {
            Enc e;
            e.u32(r.major).u32(r.minor).zeros(16);
            const Forwarded f = one(qorxtest::hostReply(1, replyBody(e)), {big, queryVersion(big)});
            uint32_t major = get32(f.header, 8), minor = get32(f.header, 12);
            if (big) major = __builtin_bswap32(major), minor = __builtin_bswap32(minor);
            EXPECT_EQ(major, r.wantMajor) << r.major << "." << r.minor;
            EXPECT_EQ(minor, r.wantMinor) << r.major << "." << r.minor;
        }
    }
    // The request's own version fields go on as they came.
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], onHost(queryVersion(false)));
}

TEST_F(GlxReplies, VendorNamesTheFirmThenTheHost) {
    const Forwarded f = one(stringReply(1, "SGI"), {false, serverString(false, 1)});
    EXPECT_EQ(forwardedString(f), "Tarvin Software (SGI)");
    EXPECT_EQ(get32(f.header, 12), 22u);
    EXPECT_EQ(get32(f.header, 4), 6u);
    ASSERT_EQ(f.data.size(), 24u);
    EXPECT_EQ(f.data[21], 0);
    EXPECT_EQ(f.data[23], 0);
    // The other byte order: n and the length most significant byte first.
    const Forwarded b = one(stringReply(1, "SGI"), {true, serverString(true, 1)});
    EXPECT_EQ(get32(b.header, 12), 22u << 24);
    EXPECT_EQ(forwardedString(b, true), "Tarvin Software (SGI)");
}

TEST_F(GlxReplies, VendorFormattingThatFailsGivesTheFirmAlone) {
    qorx::setGlxVendorAllocator([](size_t) -> void* { return nullptr; });
    const Forwarded f = one(stringReply(1, "SGI"), {false, serverString(false, 1)});
    qorx::setGlxVendorAllocator(nullptr);
    EXPECT_EQ(forwardedString(f), "Tarvin Software");
    EXPECT_EQ(get32(f.header, 12), 16u);
    EXPECT_EQ(get32(f.header, 4), 4u);
    EXPECT_EQ(f.data.size(), 16u);
}

TEST_F(GlxReplies, GlxVersionIsCappedAt13) {
    const Forwarded f = one(stringReply(1, "1.4"), {false, serverString(false, 2)});
    EXPECT_EQ(forwardedString(f), "1.3");
    EXPECT_EQ(get32(f.header, 12), 4u);
    EXPECT_EQ(get32(f.header, 4), 1u);
    EXPECT_EQ(answered(serverString(false, 2), "1.2"), "1.2");
    EXPECT_EQ(answered(serverString(false, 2), "1.10 Mesa"), "1.3");
}

// Versions are read by their digits: the same under a locale whose decimal
// separator is a comma.
TEST_F(GlxReplies, GlVersionIsCappedAt12InAnyLocale) {
    const std::string saved = setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        ASSERT_TRUE(setlocale(LC_ALL, locale)) << locale << " is not installed";
        EXPECT_EQ(answered(glGetString(false, 0x1F02), "4.6 (Compatibility Profile) Mesa 22.3.6"), "1.2") << locale;
        EXPECT_EQ(answered(glGetString(false, 0x1F02), "1.1 Mesa"), "1.1 Mesa") << locale;
        EXPECT_EQ(answered(glGetString(false, 0x1F02), "1.2"), "1.2") << locale;
        EXPECT_EQ(answered(serverString(false, 2), "1.2"), "1.2") << locale;
        EXPECT_EQ(answered(serverString(false, 2), "1.4"), "1.3") << locale;
    }
    setlocale(LC_ALL, saved.c_str());
}

TEST_F(GlxReplies, GlxExtensionsAreCutToThePermittedNames) {
    // Longer than the permitted list: the permitted list's order.
    const std::string longer =
        "GLX_ARB_create_context GLX_EXT_import_context GLX_EXT_texture_from_pixmap GLX_EXT_visual_info "
        "GLX_MESA_copy_sub_buffer GLX_SGI_make_current_read ";
    // Shorter: the host's order.
    const std::string shorter = "GLX_EXT_import_context GLX_EXT_visual_info";
    for (uint8_t minor : {18, 19}) {
        const Bytes req = minor == 18 ? screenRequest(18, false) : serverString(false, 3);
        EXPECT_EQ(answered(req, longer), "GLX_EXT_visual_info GLX_EXT_import_context ") << int(minor);
        EXPECT_EQ(answered(req, shorter), "GLX_EXT_import_context GLX_EXT_visual_info ") << int(minor);
        EXPECT_EQ(answered(req, ""), "") << int(minor);
    }
    const Forwarded f = one(stringReply(1, "GLX_EXT_import_context GLX_EXT_visual_rating GLX_EXT_visual_info "
                                           "GLX_SGI_swap_control"),
                            {false, serverString(false, 3)});
    EXPECT_EQ(forwardedString(f), "GLX_EXT_visual_info GLX_EXT_visual_rating GLX_EXT_import_context ");
    EXPECT_EQ(get32(f.header, 12), 66u);
    EXPECT_EQ(get32(f.header, 4), 17u);
    ASSERT_EQ(f.data.size(), 68u);
    EXPECT_EQ(f.data[65], 0);
}

TEST_F(GlxReplies, GlExtensionsAreCutToThePermittedNames) {
    // The host lists some permitted names backwards among many others.
    std::string host;
    for (int i = 0; i < 200; i++) host += "GL_VENDOR_extension_" + std::to_string(i) + " ";
    host += "GL_SGIX_shadow GL_EXT_bgra GL_ARB_depth_texture GL_ARB_imaging_extra";
    ASSERT_GT(host.size(), strlen(qorx::kGlPermittedExtensions));
    EXPECT_EQ(answered(glGetString(false, 0x1F03), host), "GL_ARB_depth_texture GL_EXT_bgra GL_SGIX_shadow ");
    EXPECT_EQ(answered(glGetString(false, 0x1F03), "GL_SGIX_shadow GL_EXT_bgra GL_FOO"), "GL_SGIX_shadow GL_EXT_bgra ");
    // Any other name is relayed as it is.
    EXPECT_EQ(answered(glGetString(false, 0x1F00), "Mesa"), "Mesa");
}

TEST_F(GlxReplies, QueryServerStringWithAnotherNameIsRefused) {
    for (bool big : {false, true})
        for (uint32_t name : {0u, 4u, 0x100u}) EXPECT_EQ(relay(1, big, 1, serverString(big, name)), 8) << name;
    EXPECT_TRUE(sent().empty());
}

TEST(GlxNameLists, Intersection) {
    struct Row {
        const char *a, *b, *want;
    };
    const Row rows[] = {
        {nullptr, nullptr, ""},
        {nullptr, "GLX_EXT_visual_info ", ""},
        {"GLX_EXT_visual_info", nullptr, ""},
        {"", "GLX_EXT_visual_info", ""},
        {"   GLX_A    GLX_B  ", "GLX_B GLX_C GLX_A GLX_D", "GLX_A GLX_B "},
        {"GLX_EXT_visual", "GLX_EXT_visual_info GLX_EXT_visual_rating", ""},
        {"GLX_EXT_visual_info", "GLX_EXT_visual GLX_EXT_visual_info_x", ""},
        {"GLX_EXT_visual_info", "GLX_EXT_visual GLX_EXT_visual_info", "GLX_EXT_visual_info "},
        {"xyz GLX_B", "GLX_B xyz", "xyz GLX_B "},  // equal lengths: the first list's order
        {"GLX_B xyz", "xyz GLX_B", "GLX_B xyz "},
    };
    for (const Row& r : rows) {
        char* got = qorx::intersectNameLists(r.a, r.b);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, r.want) << (r.a ? r.a : "(null)") << " / " << (r.b ? r.b : "(null)");
        free(got);
    }
}

// Visual ids of configuration replies become the session's (0 where unmapped).
class GlxVisualIds : public GlxReplies {
protected:
    void SetUp() override {
        GlxReplies::SetUp();
        ASSERT_TRUE(qorx::visualMapperReset());
        ASSERT_TRUE(qorx::visualMapperAdd(0x71, 0x21));
        ASSERT_TRUE(qorx::visualMapperAdd(0x73, 0x23));
    }
    void TearDown() override {
        qorx::visualMapperRelease();
        GlxReplies::TearDown();
    }
};

TEST_F(GlxVisualIds, VisualConfigsCarryTheSessionsIds) {
    for (bool big : {false, true}) {
        Enc e;
        e.u32(3).u32(2).zeros(16);
        e.u32(0x21).u32(0xAA).u32(0x22).u32(0xBB).u32(0x23).u32(0xCC);
        const Forwarded f = one(qorxtest::hostReply(1, replyBody(e)), {big, screenRequest(14, big)});
        ASSERT_EQ(f.data.size(), 24u);
        const auto v = [&](size_t at) { return big ? __builtin_bswap32(get32(f.data, at)) : get32(f.data, at); };
        EXPECT_EQ(v(0), 0x71u);
        EXPECT_EQ(v(4), 0xAAu);
        EXPECT_EQ(v(8), 0u);
        EXPECT_EQ(v(12), 0xBBu);
        EXPECT_EQ(v(16), 0x73u);
        EXPECT_EQ(v(20), 0xCCu);
    }
}

TEST_F(GlxVisualIds, FBConfigsCarryTheSessionsIds) {
    const Bytes sgix = [] {
        Request r(17, false);
        r.body().u32(65540).u32(0).u32(0);
        return r.done();
    }();
    for (const Bytes& req : {screenRequest(21, false), sgix}) {
        Enc e;
        e.u32(2).u32(2).zeros(16);
        e.u32(0x8013).u32(0x21).u32(0x800B).u32(0x21);  // a value 0x21 of another attribute stays
        e.u32(0x800B).u32(0x99).u32(0x8010).u32(1);
        const Forwarded f = one(qorxtest::hostReply(1, replyBody(e)), {false, req});
        ASSERT_EQ(f.data.size(), 32u);
        EXPECT_EQ(get32(f.data, 4), 0x21u);
        EXPECT_EQ(get32(f.data, 12), 0x71u);
        EXPECT_EQ(get32(f.data, 20), 0u);
        EXPECT_EQ(get32(f.data, 28), 1u);
    }
}

// Counts that promise more than the reply holds, strings without their NUL: the
// walks stop at the reply's end (ASan watches the reads).
TEST_F(GlxVisualIds, CountsAndStringsPastTheReplyStopAtItsEnd) {
    Enc vis;
    vis.u32(0xFFFFFFFF).u32(0x40000000).zeros(16).u32(0x21).u32(5);
    const Forwarded v = one(qorxtest::hostReply(1, replyBody(vis)), {false, screenRequest(14, false)});
    ASSERT_EQ(v.data.size(), 8u);
    EXPECT_EQ(get32(v.data, 0), 0x71u);
    Enc fb;
    fb.u32(0xFFFFFFFF).u32(0xFFFFFFFF).zeros(16).u32(0x800B).u32(0x23).u32(0x800B);
    const Forwarded c = one(qorxtest::hostReply(1, replyBody(fb)), {false, screenRequest(21, false)});
    ASSERT_EQ(c.data.size(), 12u);
    EXPECT_EQ(get32(c.data, 4), 0x73u);
    EXPECT_EQ(get32(c.data, 8), 0x800Bu);
    // A string that fills its data without a NUL, and an n beyond the data.
    EXPECT_EQ(forwardedString(one(stringReply(1, "GLX_EXT_visual_info GLX_EXT_visu", 4000), {false, serverString(false, 3)})),
              "GLX_EXT_visual_info ");
    EXPECT_EQ(forwardedString(one(stringReply(1, "Mesa", 4), {false, serverString(false, 1)})),
              "Tarvin Software (Mesa)");
    EXPECT_EQ(forwardedString(one(stringReply(1, "2.0.0.", 6), {false, serverString(false, 2)})), "1.3");
}

// A host error to a rewritten request reaches the server as an error.
TEST_F(GlxReplies, HostErrorsAreRelayedAsErrors) {
    const auto out = exchange(qorxtest::hostError(1, 160 + 2, 0, kHostGlxMajor, 19), {{false, serverString(false, 1)}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].header[0], 0);
    EXPECT_EQ(out[0].header[1], 2);
}

}  // namespace
