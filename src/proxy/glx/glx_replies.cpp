// GLX replies rewritten for the session: the session's OpenGL programs are told no
// more GLX and GL than the relay carries (versions capped, extension lists cut to
// the permitted names), the GLX vendor names this system's firm before the host's,
// and visual ids in configuration replies become the session's.  The requests
// register these callbacks before they are forwarded; each callback builds the
// answer from the host's reply, reading only within it, and hands it to the relay,
// which converts it for programs of the other byte order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "proxy/display/visual_map.h"
#include "proxy/glx/glx_internal.h"

namespace qorx {

const char* const kGlxPermittedExtensions = "GLX_EXT_visual_info GLX_EXT_visual_rating GLX_EXT_import_context ";
const char* const kGlPermittedExtensions =
    "GL_ARB_depth_texture GL_ARB_imaging GL_ARB_multitexture GL_ARB_point_parameters GL_ARB_point_sprite "
    "GL_ARB_shadow GL_ARB_shadow_ambient GL_ARB_texture_border_clamp GL_ARB_texture_cube_map "
    "GL_ARB_texture_env_add GL_ARB_texture_env_combine GL_ARB_texture_env_crossbar GL_ARB_texture_env_dot3 "
    "GL_ARB_texture_mirrored_repeat GL_ARB_transpose_matrix GL_ARB_window_pos GL_ARB_texture_non_power_of_two "
    "GL_EXT_abgr GL_EXT_bgra GL_EXT_blend_color GL_EXT_blend_func_separate GL_EXT_blend_logic_op "
    "GL_EXT_blend_minmax GL_EXT_blend_subtract GL_EXT_clip_volume_hint GL_EXT_copy_texture "
    "GL_EXT_draw_range_elements GL_EXT_fog_coord GL_EXT_multi_draw_arrays GL_EXT_packed_pixels "
    "GL_EXT_polygon_offset GL_EXT_rescale_normal GL_EXT_secondary_color GL_EXT_separate_specular_color "
    "GL_EXT_shadow_funcs GL_EXT_stencil_two_side GL_EXT_stencil_wrap GL_EXT_subtexture GL_EXT_texture "
    "GL_EXT_texture3D GL_EXT_texture_edge_clamp GL_EXT_texture_env_add GL_EXT_texture_env_combine "
    "GL_EXT_texture_env_dot3 GL_EXT_texture_lod GL_EXT_texture_lod_bias GL_EXT_texture_object "
    "GL_EXT_texture_rectangle GL_EXT_vertex_array GL_EXT_framebuffer_object GL_APPLE_packed_pixels "
    "GL_ATI_texture_mirror_once GL_ATI_texture_env_combine3 GL_HP_occlusion_test "
    "GL_IBM_texture_mirrored_repeat GL_MESA_pack_invert GL_MESA_ycbcr_texture GL_NV_blend_square "
    "GL_NV_point_sprite GL_NV_texgen_reflection GL_NV_texture_rectangle GL_NV_texture_env_combine4 "
    "GL_SGIS_generate_mipmap GL_SGIS_texture_border_clamp GL_SGIS_texture_edge_clamp GL_SGIS_texture_lod "
    "GL_SGIX_depth_texture GL_SGIX_shadow GL_SGIX_shadow_ambient ";
const char* const kGlxVendorFirm = "Tarvin Software";

namespace {

enum : uint32_t {
    kGlxVendorName = 1,
    kGlxVersionName = 2,
    kGlxExtensionsName = 3,
    kGlVersionName = 0x1F02,
    kGlExtensionsName = 0x1F03,
    kGlxVisualIdAttrib = 0x800B,
};

GlxAllocProc vendorAlloc = nullptr;

// A private copy of the host's reply (the relay rewrites it), with room behind it
// as the relay's default callback gives; null when no memory.
uint8_t* copyReply(const uint8_t* reply, uint32_t length) {
    auto* copy = static_cast<uint8_t*>(malloc(size_t{length} + 128));
    if (copy) memcpy(copy, reply, length);
    return copy;
}

// A host error, or an answer too short for a reply header: relayed as it is.
bool notAReply(const uint8_t* reply, int32_t length) { return length < 32 || reply[0] != 1; }

// Relays a header and `bytes` of string data (zero-padded to whole words): the
// reply length and n as given.
void relayString(const uint8_t* reply, const char* text, uint32_t textBytes, uint32_t words, uint32_t n,
                 ReplyRelay* relay) {
    const size_t total = 32 + size_t{words} * 4;
    auto* out = static_cast<uint8_t*>(calloc(1, total + 128));
    if (!out) {
        free(relay);
        return;
    }
    memcpy(out, reply, 32);
    xioPut32(out + 4, words);
    xioPut32(out + 12, n);
    if (textBytes) memcpy(out + 32, text, std::min<size_t>(textBytes, size_t{words} * 4));
    sendReplyToProxy(out, out + 32, words * 4, relay);
    free(out);
}

// The string of a string reply: from byte 32, at most n bytes (n at byte 12) and
// no further than the reply goes, up to its first NUL; a NUL-terminated copy, null
// when no memory.
char* replyString(const uint8_t* reply, uint32_t length) {
    const uint64_t n = xioGet32(reply + 12);
    const size_t most = static_cast<size_t>(std::min<uint64_t>(n, length - 32u));
    const char* s = reinterpret_cast<const char*>(reply + 32);
    const size_t len = strnlen(s, most);
    auto* copy = static_cast<char*>(malloc(len + 1));
    if (!copy) return nullptr;
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

// The host's extension list cut to the permitted names; an empty string reply when
// the cut cannot be made.
void extensionsReply(const uint8_t* reply, int32_t length, void* context, const char* permitted) {
    auto* relay = static_cast<ReplyRelay*>(context);
    if (notAReply(reply, length)) return relayHostReply(reply, length, context);
    char* host = replyString(reply, static_cast<uint32_t>(length));
    char* kept = host ? intersectNameLists(host, permitted) : nullptr;
    free(host);
    if (!kept) return relayString(reply, nullptr, 0, 0, 0, relay);
    const uint32_t len = static_cast<uint32_t>(strlen(kept));
    relayString(reply, kept, len + 1, (len + 4) / 4, len + 1, relay);
    free(kept);
}

// A version's major and minor numbers, read as digits (not in the process's locale):
// "4.6 (Compatibility Profile) Mesa 22.3.6" is 4 and 6; no digits are 0.
struct Version {
    uint64_t major = 0, minor = 0;
    bool above(const Version& o) const { return major != o.major ? major > o.major : minor > o.minor; }
};
Version readVersion(const char* s) {
    Version v;
    auto digits = [&s](uint64_t* out) {
        for (; *s >= '0' && *s <= '9'; s++) *out = std::min<uint64_t>(*out * 10 + static_cast<uint64_t>(*s - '0'), 1u << 30);
    };
    digits(&v.major);
    if (*s == '.') {
        s++;
        digits(&v.minor);
    }
    return v;
}

// The host's version string, replaced by `limit` when it says a later version.
void versionReply(const uint8_t* reply, int32_t length, void* context, const char* limit) {
    if (notAReply(reply, length)) return relayHostReply(reply, length, context);
    char* host = replyString(reply, static_cast<uint32_t>(length));
    if (!host) {
        free(context);
        return;
    }
    const bool later = readVersion(host).above(readVersion(limit));
    free(host);
    if (!later) return relayHostReply(reply, length, context);
    const uint32_t len = static_cast<uint32_t>(strlen(limit));
    relayString(reply, limit, len + 1, (len + 4) / 4, len + 1, static_cast<ReplyRelay*>(context));
}

// Replaces the host visual id at `at` of the copy by the session's (0 unmapped).
void mapVisualAt(uint8_t* copy, uint64_t at) { xioPut32(copy + at, visualHostToRemote(xioGet32(copy + at))); }

// Relays a copy of the host's reply with the visual ids `walk` rewrote in it; a
// reply without memory for its copy is dropped.
void rewriteCopy(const uint8_t* reply, int32_t length, void* context, void (*walk)(uint8_t* copy, uint32_t bytes)) {
    if (notAReply(reply, length)) return relayHostReply(reply, length, context);
    const auto bytes = static_cast<uint32_t>(length);
    uint8_t* copy = copyReply(reply, bytes);
    if (!copy) {
        free(context);
        return;
    }
    walk(copy, bytes);
    sendReplyToProxy(copy, copy + 32, bytes - 32, static_cast<ReplyRelay*>(context));
    free(copy);
}

// ---- Requests that register the rewrites ----------------------------------------------

// The reply a request registers, by its minor opcode and, for QueryServerString
// and GetString, the name at byte 8: 0 or 11; 8 for a server string of another name.
int registerRewrite(GlxClientState* state, const uint8_t* req) {
    switch (req[1]) {
    case kGlxQueryVersion: return registerHostReply(state, glxQueryVersionReply, glxSwapReply8and12);
    case kGlxGetVisualConfigs: return registerHostReply(state, glxVisualConfigsReply, glxSwapReply8and12Data);
    case kGlxGetFBConfigs: return glxRegisterFBConfigsReply(state);
    case kGlxQueryExtensionsString: return registerHostReply(state, glxExtensionsReply, glxSwapReply12);
    case kGlxQueryServerString:
        switch (xioGet32(req + 8)) {
        case kGlxVendorName: return registerHostReply(state, glxVendorReply, glxSwapReply12);
        case kGlxVersionName: return registerHostReply(state, glxVersionReply, glxSwapReply12);
        case kGlxExtensionsName: return registerHostReply(state, glxExtensionsReply, glxSwapReply12);
        default: return kGlxBadMatch;
        }
    default:  // GetString
        switch (xioGet32(req + 8)) {
        case kGlExtensionsName: return registerHostReply(state, glExtensionsReply, glxSwapReply8and12);
        case kGlVersionName: return registerHostReply(state, glVersionReply, glxSwapReply8and12);
        default: return registerHostReply(state, relayHostReply, glxSwapReply8and12);
        }
    }
}

// The requests whose replies are rewritten: QueryVersion (major and minor version
// at 4 and 8), QueryServerString (screen and name) and GetString (context tag and
// name) carry two 4-byte fields, the others the screen at 4.  They are forwarded
// as they are, but for the byte order of the fields.
int rewriteRequest(GlxClientState* state, uint8_t* req, bool swapped) {
    const uint8_t minor = req[1];
    const uint32_t fields = minor == kGlxQueryVersion || minor == kGlxQueryServerString || minor == kGlxGetString ? 2 : 1;
    if (!glxHolds(state, 4 + 4 * fields)) return kGlxBadLength;
    if (swapped)
        for (uint32_t i = 0; i < fields; i++) glxSwap4(req + 4 + 4 * i);
    return registerRewrite(state, req);
}
int glxRewriteRequest(GlxClientState* s, uint8_t* r) { return rewriteRequest(s, r, false); }
int glxRewriteRequestSwapped(GlxClientState* s, uint8_t* r) { return rewriteRequest(s, r, true); }

}  // namespace

void glxFillReplySlots() {
    for (uint8_t minor : {kGlxQueryVersion, kGlxGetVisualConfigs, kGlxQueryExtensionsString, kGlxQueryServerString,
                          kGlxGetFBConfigs, kGlxGetString}) {
        glxDispatchTable[minor] = glxRewriteRequest;
        glxDispatchTableSwapped[minor] = glxRewriteRequestSwapped;
    }
}

int glxRegisterFBConfigsReply(GlxClientState* state) {
    return registerHostReply(state, glxFBConfigsReply, glxSwapReply8and12Data);
}

void glxQueryVersionReply(const uint8_t* reply, int32_t length, void* context) {
    if (notAReply(reply, length)) return relayHostReply(reply, length, context);
    uint8_t header[32 + 128];
    memcpy(header, reply, 32);
    if (xioGet32(header + 8) > 1) xioPut32(header + 8, 1);
    if (xioGet32(header + 12) > 3) xioPut32(header + 12, 3);
    // Only the header goes on: its length must not promise data.
    xioPut32(header + 4, 0);
    sendReplyToProxy(header, header + 32, 0, static_cast<ReplyRelay*>(context));
}

void glxVisualConfigsReply(const uint8_t* reply, int32_t length, void* context) {
    rewriteCopy(reply, length, context, [](uint8_t* copy, uint32_t bytes) {
        const uint64_t visuals = xioGet32(copy + 8), props = xioGet32(copy + 12);
        // Each record's first value is its visual id; records beyond the reply's end
        // are not there.
        if (props == 0) return;
        for (uint64_t i = 0; i < visuals; i++) {
            const uint64_t at = 32 + i * props * 4;
            if (at + 4 > bytes) break;
            mapVisualAt(copy, at);
        }
    });
}

void glxFBConfigsReply(const uint8_t* reply, int32_t length, void* context) {
    rewriteCopy(reply, length, context, [](uint8_t* copy, uint32_t bytes) {
        // Pairs {attribute, value}: as many as the counts say and the reply holds.
        const uint64_t pairs = uint64_t{xioGet32(copy + 8)} * xioGet32(copy + 12);
        const uint64_t held = (bytes - 32u) / 8;
        for (uint64_t k = 0; k < std::min(pairs, held); k++) {
            const uint64_t at = 32 + k * 8;
            if (xioGet32(copy + at) == kGlxVisualIdAttrib) mapVisualAt(copy, at + 4);
        }
    });
}

void glxExtensionsReply(const uint8_t* reply, int32_t length, void* context) {
    extensionsReply(reply, length, context, kGlxPermittedExtensions);
}
void glExtensionsReply(const uint8_t* reply, int32_t length, void* context) {
    extensionsReply(reply, length, context, kGlPermittedExtensions);
}

void glxVendorReply(const uint8_t* reply, int32_t length, void* context) {
    if (notAReply(reply, length)) return relayHostReply(reply, length, context);
    auto* relay = static_cast<ReplyRelay*>(context);
    char* host = replyString(reply, static_cast<uint32_t>(length));
    char* text = nullptr;
    int len = -1;
    if (host) {
        len = snprintf(nullptr, 0, "%s (%s)", kGlxVendorFirm, host);
        if (len >= 0) {
            const size_t bytes = static_cast<size_t>(len) + 1;
            text = static_cast<char*>(vendorAlloc ? vendorAlloc(bytes) : malloc(bytes));
        }
        if (text) snprintf(text, static_cast<size_t>(len) + 1, "%s (%s)", kGlxVendorFirm, host);
    }
    free(host);
    if (!text) {
        // The firm alone: 15 characters and the NUL.
        const uint32_t firm = static_cast<uint32_t>(strlen(kGlxVendorFirm));
        return relayString(reply, kGlxVendorFirm, firm + 1, (firm + 4) / 4, firm + 1, relay);
    }
    const auto n = static_cast<uint32_t>(len);
    relayString(reply, text, n + 1, (n + 4) / 4, n + 1, relay);
    free(text);
}

void glxVersionReply(const uint8_t* reply, int32_t length, void* context) {
    versionReply(reply, length, context, "1.3");
}
void glVersionReply(const uint8_t* reply, int32_t length, void* context) {
    versionReply(reply, length, context, "1.2");
}

char* intersectNameLists(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    const size_t la = strlen(a), lb = strlen(b);
    const char* s = la <= lb ? a : b;
    const char* l = la <= lb ? b : a;
    const size_t ls = la <= lb ? la : lb, ll = la <= lb ? lb : la;
    const size_t room = ls + 2;
    auto* out = static_cast<char*>(malloc(room));
    if (!out) return nullptr;
    size_t used = 0;
    // A whole word of the longer list: it starts at its beginning or after a blank
    // and ends at a blank or its end.
    auto inLonger = [l, ll](const char* name, size_t len) {
        size_t i = 0;
        while (i < ll) {
            while (i < ll && l[i] == ' ') i++;
            size_t j = i;
            while (j < ll && l[j] != ' ') j++;
            if (j - i == len && memcmp(l + i, name, len) == 0) return true;
            i = j;
        }
        return false;
    };
    size_t i = 0;
    while (i < ls) {
        while (i < ls && s[i] == ' ') i++;
        size_t j = i;
        while (j < ls && s[j] != ' ') j++;
        const size_t len = j - i;
        if (len && inLonger(s + i, len) && used + len + 1 < room) {
            memcpy(out + used, s + i, len);
            used += len;
            out[used++] = ' ';
        }
        i = j;
    }
    out[used] = '\0';
    return out;
}

void setGlxVendorAllocator(GlxAllocProc alloc) { vendorAlloc = alloc; }

bool glxIsRelayCallback(XioReplyProc callback) {
    for (XioReplyProc p : {relayHostReply, glxQueryVersionReply, glxVisualConfigsReply, glxFBConfigsReply,
                           glxExtensionsReply, glExtensionsReply, glxVendorReply, glxVersionReply, glVersionReply})
        if (callback == p) return true;
    return false;
}

}  // namespace qorx
