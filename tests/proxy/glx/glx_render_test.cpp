// Render and RenderLarge over a scripted host.  Each command of the other byte
// order is written by this test's encoder from typed fields in both orders: the
// relay must turn the big-endian form into exactly the little-endian one.  Faults
// (lengths, counts that claim more than the command holds, broken piece sequences)
// are refused with nothing written.
#include <gtest/gtest.h>

#include <functional>

#include "glx_scripted.h"

namespace {

using namespace glxtest;

// params writes only the fields behind the command header. It is called with encoders of both byte
// orders, so it must write each value by its type and use raw bytes only where the relay leaves
// bytes alone.
struct Case {
    const char* name;
    uint16_t opcode;
    std::function<void(Enc&)> params;
};

// The commands of one swap class each, and the variable forms.
const std::vector<Case>& classCases() {
    // Built once and kept in a fixed order, because one test pairs the requests sent with these
    // entries by index.
    static const std::vector<Case> cases = {
        {"CallList", 1, [](Enc& e) { e.u32(7); }},
        {"Color3bv bytes only", 6, [](Enc& e) { e.u8(1).u8(2).u8(3); }},
        {"RasterPos2fv", 34, [](Enc& e) { e.f32(1.5f).f32(-2); }},
        {"Color3fv", 8, [](Enc& e) { e.f32(0.1f).f32(0.2f).f32(0.3f); }},
        {"Viewport", 191, [](Enc& e) { e.u32(0).u32(0).u32(300).u32(300); }},
        {"EvalMesh2", 157, [](Enc& e) { e.u32(1).u32(2).u32(3).u32(4).u32(5); }},
        {"MapGrid2f", 150, [](Enc& e) { e.u32(1).f32(2).f32(3).u32(4).f32(5).f32(6); }},
        {"CopyTexImage1D", 4119, [](Enc& e) { for (int i = 0; i < 7; i++) e.u32(0x100 + i); }},
        {"CopyTexImage2D", 4120, [](Enc& e) { for (int i = 0; i < 8; i++) e.u32(0x200 + i); }},
        {"CopyTexSubImage3D", 4123, [](Enc& e) { for (int i = 0; i < 9; i++) e.u32(0x300 + i); }},
        {"LoadMatrixf", 177, [](Enc& e) { for (int i = 0; i < 16; i++) e.f32(static_cast<float>(i)); }},
        {"ClearDepth", 132, [](Enc& e) { e.f64(0.75); }},
        {"Vertex2dv", 65, [](Enc& e) { e.f64(1).f64(2); }},
        {"Color3dv", 7, [](Enc& e) { e.f64(1).f64(2).f64(3); }},
        {"Rotated", 185, [](Enc& e) { e.f64(90).f64(0).f64(0).f64(1); }},
        {"Frustum", 175, [](Enc& e) { for (int i = 0; i < 6; i++) e.f64(i); }},
        {"LoadMatrixd", 178, [](Enc& e) { for (int i = 0; i < 16; i++) e.f64(i); }},
        {"Indexsv", 27, [](Enc& e) { e.u16(0x1234); }},
        {"Vertex2sv", 68, [](Enc& e) { e.u16(1).u16(2); }},
        {"Normal3sv", 32, [](Enc& e) { e.u16(1).u16(2).u16(3); }},
        {"Vertex4sv", 76, [](Enc& e) { e.u16(1).u16(2).u16(3).u16(4); }},
        {"LineStipple", 94, [](Enc& e) { e.u32(3).u16(0xAAAA); }},
        {"MultiTexCoord2svARB", 205, [](Enc& e) { e.u32(0x84C0).u16(1).u16(2); }},
        {"MultiTexCoord3svARB", 209, [](Enc& e) { e.u32(0x84C0).u16(1).u16(2).u16(3); }},
        {"MultiTexCoord4svARB", 213, [](Enc& e) { e.u32(0x84C0).u16(1).u16(2).u16(3).u16(4); }},
        {"MultiTexCoord1dvARB", 198, [](Enc& e) { e.f64(1).u32(0x84C1); }},
        {"TexGend", 115, [](Enc& e) { e.f64(1).u32(0x2000).u32(0x2500); }},
        {"MapGrid1d", 147, [](Enc& e) { e.f64(0).f64(1).u32(10); }},
        {"MultiTexCoord3dvARB", 206, [](Enc& e) { e.f64(1).f64(2).f64(3).u32(0x84C2); }},
        {"ClipPlane", 77, [](Enc& e) { e.f64(1).f64(2).f64(3).f64(4).u32(0x3000); }},
        {"MapGrid2d", 149, [](Enc& e) { e.f64(0).f64(1).f64(0).f64(1).u32(5).u32(6); }},
        {"CallLists GL_BYTE", 2, [](Enc& e) { e.u32(3).u32(0x1400).u8(1).u8(2).u8(3); }},
        {"CallLists GL_UNSIGNED_BYTE", 2, [](Enc& e) { e.u32(3).u32(0x1401).u8(1).u8(2).u8(3); }},
        {"CallLists GL_SHORT", 2, [](Enc& e) { e.u32(3).u32(0x1402).u16(1).u16(2).u16(3); }},
        {"CallLists GL_UNSIGNED_SHORT", 2, [](Enc& e) { e.u32(2).u32(0x1403).u16(0x102).u16(0x304); }},
        {"CallLists GL_INT", 2, [](Enc& e) { e.u32(2).u32(0x1404).u32(1).u32(2); }},
        {"CallLists GL_UNSIGNED_INT", 2, [](Enc& e) { e.u32(2).u32(0x1405).u32(0x10203).u32(2); }},
        {"CallLists GL_FLOAT", 2, [](Enc& e) { e.u32(2).u32(0x1406).f32(1).f32(2); }},
        {"CallLists GL_2_BYTES", 2, [](Enc& e) { e.u32(2).u32(0x1407).u8(1).u8(2).u8(3).u8(4); }},
        {"Lightfv GL_POSITION", 87, [](Enc& e) { e.u32(0x4000).u32(0x1203).f32(5).f32(5).f32(10).f32(0); }},
        {"Lightfv GL_SPOT_DIRECTION", 87, [](Enc& e) { e.u32(0x4000).u32(0x1204).f32(1).f32(2).f32(3); }},
        {"Lightfv GL_SPOT_CUTOFF", 87, [](Enc& e) { e.u32(0x4000).u32(0x1206).f32(45); }},
        {"Materialfv GL_SHININESS", 97, [](Enc& e) { e.u32(0x408).u32(0x1601).f32(5); }},
        {"TexParameteriv vendor 0x8174", 108, [](Enc& e) { e.u32(0xDE1).u32(0x8174).u32(1).u32(2).u32(3); }},
        {"TexGendv GL_EYE_PLANE", 116, [](Enc& e) { e.u32(0x2000).u32(0x2502).f64(1).f64(2).f64(3).f64(4); }},
        {"PointParameterfvARB attenuation", 2066, [](Enc& e) { e.u32(0x8129).f32(1).f32(0).f32(0); }},
        {"Map1d", 143, [](Enc& e) {
             e.f64(0).f64(1).u32(0x0D97).u32(2);  // MAP1_VERTEX_3, order 2
             // Order 2 with 3 coordinates per control point makes 6 doubles. The relay has to
             // derive that number from the target and the order, as the command carries no count
             // of its own.
             for (int i = 0; i < 6; i++) e.f64(i);
         }},
        {"Map1f color", 144, [](Enc& e) {
             e.u32(0x0D90).f32(0).f32(1).u32(3);  // MAP1_COLOR_4
             // Order 3 times 4 colour components gives 12 floats.
             for (int i = 0; i < 12; i++) e.f32(static_cast<float>(i));
         }},
        {"Map2d", 145, [](Enc& e) {
             e.f64(0).f64(1).f64(0).f64(1).u32(0x0DB5).u32(2).u32(2);  // MAP2_TEXTURE_COORD_3
             // Both orders multiply: 2 * 2 control points of 3 coordinates are 12 doubles.
             for (int i = 0; i < 12; i++) e.f64(i);
         }},
        {"Map2f", 146, [](Enc& e) {
             e.u32(0x0DB8).f32(0).f32(1).u32(2).f32(0).f32(1).u32(3);  // MAP2_VERTEX_4, orders 2 and 3
             // Unequal orders show that both are read: 2 * 3 control points of 4 coordinates are
             // 24 floats. Each order stands behind its own range, so they are not adjacent.
             for (int i = 0; i < 24; i++) e.f32(static_cast<float>(i));
         }},
        {"Map2f unknown target", 146, [](Enc& e) {
             // The number of coordinates is not known for this target, so the fixed fields are
             // swapped and the 4 bytes behind them must come out as they went in.
             e.u32(0x1234).f32(0).f32(1).u32(1).f32(0).f32(1).u32(1).raw({1, 2, 3, 4});
         }},
        {"PixelMapfv", 168, [](Enc& e) { e.u32(0xC70).u32(3).f32(0).f32(0.5f).f32(1); }},
        {"PixelMapusv", 170, [](Enc& e) { e.u32(0xC72).u32(3).u16(1).u16(0x203).u16(0x405); }},
        {"DrawArrays mixed", 193, [](Enc& e) {
             // Three component descriptions of 3 words each follow this header, then the vertices.
             // The relay must read the descriptions before it can tell how to swap any vertex
             // data.
             e.u32(2).u32(3).u32(4);  // 2 vertices, 3 components, GL_TRIANGLES
             e.u32(0x1406).u32(3).u32(0x8074);  // vertex: 3 floats
             e.u32(0x1401).u32(3).u32(0x8076);  // colour: 3 unsigned bytes (padded to 4)
             e.u32(0x1402).u32(1).u32(0x8078);  // texture coordinate: 1 short (padded)
             // Vertices are interleaved and each component is padded to 4 bytes: 12 for the
             // floats, 4 for the colour and 4 for the short, 20 in all. Colour bytes and padding
             // keep their places, while the short is swapped as 2 bytes.
             for (int v = 0; v < 2; v++) {
                 e.f32(1).f32(2).f32(3);
                 e.u8(10).u8(20).u8(30).u8(0);
                 e.u16(static_cast<uint16_t>(0x0102 + v)).u16(0);
             }
         }},
        {"DrawArrays doubles", 4116, [](Enc& e) {
             // One vertex with a single component of 2 doubles, which must be swapped as 8-byte
             // units and not as pairs of words.
             e.u32(1).u32(1).u32(0);
             e.u32(0x140A).u32(2).u32(0x8074);
             e.f64(1).f64(2);
         }},
        {"PrioritizeTextures", 4118, [](Enc& e) { e.u32(2).u32(5).u32(6).f32(0.5f).f32(1); }},
        {"DeleteFramebuffersEXT", 4320, [](Enc& e) { e.u32(3).u32(1).u32(2).u32(3); }},
        {"TexImage2D", 110, [](Enc& e) {
             // The header is 4 flag bytes and 12 words, 52 bytes together; the pixels follow it
             // and depend on the flags, not on the swap.
             e.u8(0).u8(0).u16(0);  // pixel-store flags, left as they are
             for (int i = 0; i < 12; i++) e.u32(0x1000 + i);
             e.raw({1, 2, 3, 4, 5, 6, 7, 8});  // pixels, not touched
         }},
        {"TexSubImage1D", 4099, [](Enc& e) {
             // Traced by offset: flags at 0, seven words from 4 to 31, raw bytes at 32, a word at
             // 36, raw bytes at 40 and words at 44 and 48. The non-zero raw bytes differ from the
             // words around them, so a swap range set too far moves something visible.
             e.u8(1).u8(0).u16(0);
             for (int i = 0; i < 7; i++) e.u32(0x2000 + i);
             e.raw({9, 9, 9, 9});  // byte 32 stays
             e.u32(0x2007);
             e.raw({8, 8, 8, 8});  // byte 40 stays
             e.u32(0x2008).u32(0x2009);
         }},
        {"TexSubImage3D", 4115, [](Enc& e) {
             // The 13 words run from 4 to 55, the raw bytes take 56 to 59, and 6 more words end at
             // 83.
             e.zeros(4);
             for (int i = 0; i < 13; i++) e.u32(0x3000 + i);
             e.raw({7, 7, 7, 7});
             for (int i = 0; i < 6; i++) e.u32(0x3100 + i);
         }},
    };
    return cases;
}

TEST_F(GlxScripted, HostOrderRenderReachesTheHostByteIdentical) {
    std::vector<Bytes> cmds;
    // All the commands go into a single request, so the walk over a host-order Render has to step
    // across each form without changing a byte.
    for (const Case& c : classCases()) cmds.push_back(command(false, c.opcode, c.params));
    const Bytes r = renderRequest(false, 0x55, cmds);
    Bytes after;
    EXPECT_EQ(relay(payload(1, 0, 1, r), &after), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], onHost(r));
}

TEST_F(GlxScripted, EverySwapClassTurnsIntoTheHostOrder) {
    for (const Case& c : classCases()) {
        // One request per command, so that a mismatch names the command that caused it.
        EXPECT_EQ(relay(2, true, 1, renderRequest(true, 0x55, {command(true, c.opcode, c.params)})), 0) << c.name;
    }
    const auto out = sent();
    // Must hold before the loop below, which uses the index of a sent request to find its case.
    ASSERT_EQ(out.size(), classCases().size());
    for (size_t i = 0; i < out.size(); i++) {
        const Case& c = classCases()[i];
        EXPECT_EQ(out[i], onHost(renderRequest(false, 0x55, {command(false, c.opcode, c.params)}))) << c.name;
    }
}

// Each command has to start exactly where the one before ended. A length or count misread in one
// command would therefore spoil the rest, which single-command requests cannot show.
TEST_F(GlxScripted, SwappedRenderOfManyCommandsMatchesTheHostOrderForm) {
    std::vector<Bytes> be, le;
    for (int round = 0; round < 3; round++)
        for (const Case& c : classCases()) {
            be.push_back(command(true, c.opcode, c.params));
            le.push_back(command(false, c.opcode, c.params));
        }
    EXPECT_EQ(relay(2, true, 1, renderRequest(true, 9, be)), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], onHost(renderRequest(false, 9, le)));
}

TEST_F(GlxScripted, UnknownPnameSwapsOnlyTheFixedFields) {
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};
    // The light and the pname are swapped as fixed fields. For a pname without a known number of
    // values the remaining 8 bytes pass unchanged, and the request is still accepted.
    EXPECT_EQ(relay(2, true, 1,
                    renderRequest(true, 1, {command(true, 87, [&](Enc& e) { e.u32(0x4001).u32(0x9999).raw(raw); })})),
              0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], onHost(renderRequest(false, 1, {command(false, 87, [&](Enc& e) {
                                                    e.u32(0x4001).u32(0x9999).raw(raw);
                                                })})));
}

TEST_F(GlxScripted, CommandsWithoutASwapRoutinePassAsTheyAre) {
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint16_t op : {140, 214, 228, 4098}) {
        // The raw bytes are the same in both orders, but the command header is not, and it must
        // still be swapped. The CallList behind shows that the walk goes on at the right place and
        // swaps again.
        EXPECT_EQ(relay(2, true, 1, renderRequest(true, 1, {command(true, op, [&](Enc& e) { e.raw(raw); }),
                                                           command(true, 1, [](Enc& e) { e.u32(0x0A0B0C0D); })})),
                  0)
            << op;
    }
    const auto out = sent();
    ASSERT_EQ(out.size(), 4u);
    size_t i = 0;
    for (uint16_t op : {140, 214, 228, 4098})
        EXPECT_EQ(out[i++], onHost(renderRequest(false, 1, {command(false, op, [&](Enc& e) { e.raw(raw); }),
                                                           command(false, 1, [](Enc& e) { e.u32(0x0A0B0C0D); })})))
            << op;
}

TEST_F(GlxScripted, UnknownOpcodeAnywhereRefusesTheRequest) {
    for (bool big : {false, true}) {
        for (uint16_t op : {0, 231, 2052, 4326, 65535}) {
            // A valid command comes first, so the refusal must also hold back what was already
            // walked, and nothing of the request may be sent.
            const Bytes r = renderRequest(big, 1, {command(big, 1, [](Enc& e) { e.u32(1); }),
                                                   command(big, op, [](Enc& e) { e.u32(1); })});
            EXPECT_EQ(relay(1, big, 1, r), 1) << op;
        }
    }
    EXPECT_TRUE(sent().empty());
}

// Command lengths and counted arrays must stay inside the command and the request.
TEST_F(GlxScripted, FaultsEndTheWalkWithBadLength) {
    // hostOrderToo marks faults in the command framing, which are tried in both byte orders. The
    // rest lie in counts and sizes inside the parameters and are tried only in the swapped order.
    // make builds the whole request in the given order.
    struct Fault {
        const char* name;
        bool hostOrderToo;
        Bytes (*make)(bool big);
    };
    static const Fault faults[] = {
        {"command length 0", true, [](bool big) {
             // Written directly with the encoder so that the command header can carry a length
             // that does not fit its contents. A length of 0 would leave the walk at the same
             // command for ever.
             Enc e(big);
             e.u16(0).u16(4).u32(1);
             return renderRequest(big, 1, {e.bytes()});
         }},
        {"command length 2", true, [](bool big) {
             Enc e(big);
             // 2 bytes are less than the 4-byte command header itself.
             e.u16(2).u16(4).u32(1);
             return renderRequest(big, 1, {e.bytes()});
         }},
        {"command past the request", true, [](bool big) {
             Enc e(big);
             // The command claims 64 bytes where only 8 are present.
             e.u16(64).u16(4).u32(1);
             return renderRequest(big, 1, {e.bytes()});
         }},
        {"command ending inside the next header", true, [](bool big) {
             Enc e(big);
             e.u16(6).u16(4).u32(1);  // 6 bytes: 2 bytes of a header are left
             return renderRequest(big, 1, {e.bytes()});
         }},
        {"CallLists n = 2^30", false, [](bool big) {
             // 2^30 names of 4 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. The bound
             // must not be computed in a way that lets this through.
             return renderRequest(big, 1, {command(big, 2, [](Enc& e) { e.u32(1u << 30).u32(0x1404).u32(1); })});
         }},
        {"PixelMap mapsize 2^31-1", false, [](bool big) {
             // Times 4 this is 0x1FFFFFFFC, and its low 32 bits read as -4 when signed.
             return renderRequest(big, 1, {command(big, 168, [](Enc& e) { e.u32(0xC70).u32(0x7FFFFFFF).u32(1); })});
         }},
        {"Map2d orders 65536", false, [](bool big) {
             return renderRequest(big, 1, {command(big, 145, [](Enc& e) {
                                              // 65536 * 65536 control points are 2^32, again 0 in
                                              // 32 bits, although only one double is present.
                                              e.f64(0).f64(1).f64(0).f64(1).u32(0x0DB8).u32(65536).u32(65536);
                                              e.f64(1);
                                          })});
         }},
        {"Map1f order past the command", false, [](bool big) {
             // Order 4 with 3 coordinates asks for 12 floats, or 48 bytes, but a single float
             // follows.
             return renderRequest(big, 1,
                                  {command(big, 144, [](Enc& e) { e.u32(0x0D97).f32(0).f32(1).u32(4).f32(1); })});
         }},
        {"DrawArrays huge vertex count", false, [](bool big) {
             return renderRequest(big, 1, {command(big, 193, [](Enc& e) {
                                              // The descriptions are complete and one vertex of 12
                                              // bytes is there; only the product of vertex size
                                              // and vertex count passes the end.
                                              e.u32(0x7FFFFFFF).u32(1).u32(4).u32(0x1406).u32(3).u32(0x8074);
                                              e.f32(1).f32(2).f32(3);
                                          })});
         }},
        {"DrawArrays huge component count", false, [](bool big) {
             // Fails already at the component descriptions: each takes 12 bytes and the command
             // ends before the first.
             return renderRequest(big, 1, {command(big, 193, [](Enc& e) { e.u32(1).u32(0x7FFFFFFF).u32(4); })});
         }},
        {"DrawArrays huge value count", false, [](bool big) {
             return renderRequest(big, 1, {command(big, 4116, [](Enc& e) {
                                              // 0xFFFFFFFF values of 8 bytes have the low 32 bits
                                              // 0xFFFFFFF8, or -8 signed, so the size of a single
                                              // component can already overflow.
                                              e.u32(1).u32(1).u32(4).u32(0x140A).u32(0xFFFFFFFF).u32(0x8074);
                                          })});
         }},
        {"PrioritizeTextures n", false, [](bool big) {
             // Each entry needs 8 bytes, a name and a priority. 2^30 entries make 2^33 bytes,
             // which is 0 in 32 bits.
             return renderRequest(big, 1, {command(big, 4118, [](Enc& e) { e.u32(0x40000000).u32(1).u32(1); })});
         }},
        {"DeleteFramebuffersEXT n", false, [](bool big) {
             // A plain overrun without overflow: 5 names need 20 bytes and 4 are there.
             return renderRequest(big, 1, {command(big, 4320, [](Enc& e) { e.u32(5).u32(1); })});
         }},
        {"fixed command shorter than its fields", false, [](bool big) {
             // The matrix takes 16 doubles, or 128 bytes, and the command brings 8.
             return renderRequest(big, 1, {command(big, 178, [](Enc& e) { e.f64(1); })});
         }},
        {"pixel header shorter than its fields", false, [](bool big) {
             // The pixel header needs 52 bytes and only 12 are present.
             return renderRequest(big, 1, {command(big, 110, [](Enc& e) { e.zeros(4).u32(1).u32(2); })});
         }},
    };
    for (const Fault& f : faults) {
        EXPECT_EQ(relay(1, true, 1, f.make(true)), 16) << f.name << " swapped";
        if (f.hostOrderToo) {
            EXPECT_EQ(relay(1, false, 1, f.make(false)), 16) << f.name;
        }
    }
    // Checked once after the whole table: not one of the refused requests may have written
    // anything, in either order.
    EXPECT_TRUE(sent().empty());
}

Bytes texImageCommand(bool big, uint32_t pixelBytes) {
    // TexImage2D as a large command: 4-byte length, 4-byte opcode, then its header.
    Enc e(big);
    // The length is written as 0 and patched in at the end, when the size is known.
    e.u32(0).u32(110).zeros(4);
    // A pixel takes 4 bytes and the image is one row high, so 4000 pixel bytes make a width of
    // 1000.
    const uint32_t w = pixelBytes / 4;
    for (uint32_t v : {0xDE1u, 0u, 4u, w, 1u, 0u, 0x1908u, 0x1401u, 0u, 0u, 0u, 0u}) e.u32(v);
    // Neighbouring bytes differ, so pixels that are shifted or reversed within a word show up in a
    // comparison.
    for (uint32_t i = 0; i < pixelBytes; i++) e.u8(static_cast<uint8_t>(i * 7));
    Bytes b = e.bytes();
    // The length counts the whole command: 8 bytes of large header, 52 of pixel header and the
    // pixels, so 4060 for 4000 pixel bytes.
    patch(b, 0, b.size(), 4, big);
    return b;
}

std::vector<Bytes> cut(const Bytes& command, size_t firstPiece, size_t piece) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < command.size()) {
        // The first piece has a size of its own, because the relay keeps the client's first cut
        // when it divides a swapped command again. The last piece takes what is left: 4060 cut by
        // 1500 gives 1500, 1500 and 1060.
        const size_t n = std::min(out.empty() ? firstPiece : piece, command.size() - at);
        out.emplace_back(command.begin() + static_cast<long>(at), command.begin() + static_cast<long>(at + n));
        at += n;
    }
    return out;
}

TEST_F(GlxScripted, HostOrderLargePiecesForwardAsTheyCome) {
    const Bytes cmd = texImageCommand(false, 4000);
    const auto pieces = cut(cmd, 1500, 1500);
    ASSERT_EQ(pieces.size(), 3u);
    std::vector<Bytes> reqs;
    for (size_t k = 0; k < pieces.size(); k++)
        reqs.push_back(renderLargePiece(false, 3, static_cast<uint16_t>(k + 1), 3, pieces[k]));
    for (const Bytes& r : reqs) EXPECT_EQ(relay(1, false, 1, r), 0);
    // The command is finished: a Render goes again.
    EXPECT_EQ(relay(1, false, 1, renderRequest(false, 3, {})), 0);
    const auto out = sent();
    // Three pieces and the closing Render. In host order the relay need not collect the command,
    // so each piece matches its request byte for byte.
    ASSERT_EQ(out.size(), 4u);
    for (size_t k = 0; k < 3; k++) EXPECT_EQ(out[k], onHost(reqs[k]));
}

TEST_F(GlxScripted, PendingLargeCommandRefusesOtherRequestsOfItsClientOnly) {
    for (bool big : {false, true}) {
        // Both orders use the same steps but different clients, so neither run depends on state
        // that the other left.
        const uint16_t client = big ? 2 : 1;
        const auto pieces = cut(texImageCommand(big, 4000), 1500, 1500);
        EXPECT_EQ(relay(client, big, 1, renderLargePiece(big, 3, 1, 3, pieces[0])), 0);
        // Between pieces a Render is refused but does not disturb the pending command; the next
        // steps still work on it.
        EXPECT_EQ(relay(client, big, 1, renderRequest(big, 3, {})), 1);
        // Another client is not held up.
        EXPECT_EQ(relay(9, big, 1, renderRequest(big, 3, {})), 0);
        // Out of order: refused and the command forgotten.
        EXPECT_EQ(relay(client, big, 1, renderLargePiece(big, 3, 3, 3, pieces[2])), 1);
        // This Render doubles as the test for leftover state: 1 would mean that the large command
        // is still pending.
        EXPECT_EQ(relay(client, big, 1, renderRequest(big, 3, {})), 0);
        // A changed total.
        EXPECT_EQ(relay(client, big, 1, renderLargePiece(big, 3, 1, 3, pieces[0])), 0);
        // The piece number is the expected one, so only the total, 4 instead of 3, causes the
        // refusal.
        EXPECT_EQ(relay(client, big, 1, renderLargePiece(big, 3, 2, 4, pieces[1])), 1);
        EXPECT_EQ(relay(client, big, 1, renderRequest(big, 3, {})), 0);
        // A first piece that is not piece 1, and a total of 0.
        EXPECT_EQ(relay(client, big, 1, renderLargePiece(big, 3, 2, 3, pieces[1])), 1);
        EXPECT_EQ(relay(client, big, 1, renderLargePiece(big, 3, 1, 0, pieces[0])), 1);
        EXPECT_EQ(relay(client, big, 1, renderRequest(big, 3, {})), 0);
    }
}

TEST_F(GlxScripted, OnePieceLargeCommandFinishesAtOnce) {
    for (bool big : {false, true}) {
        const Bytes cmd = texImageCommand(big, 400);
        EXPECT_EQ(relay(1, big, 1, renderLargePiece(big, 3, 1, 1, cmd)), 0);
        EXPECT_EQ(relay(1, big, 1, renderRequest(big, 3, {})), 0);
    }
    const auto out = sent();
    // Each byte order sent its large piece and then a Render, so the large pieces are entries 0
    // and 2, and both must equal the same host-order form.
    ASSERT_EQ(out.size(), 4u);
    const Bytes le = renderLargePiece(false, 3, 1, 1, texImageCommand(false, 400));
    EXPECT_EQ(out[0], onHost(le));
    EXPECT_EQ(out[2], onHost(le)) << "the swapped command's parameters are converted";
}

// A 1 MiB TexImage2D of the other byte order in five pieces: nothing goes before
// the last; then the whole command goes in host order, cut by the host's limit of
// 65535 words (L = 262124 data bytes a piece), the first piece as the client's.
TEST_F(GlxScripted, SwappedLargeCommandIsWrittenWholeAfterItsLastPiece) {
    const Bytes be = texImageCommand(true, 1u << 20), le = texImageCommand(false, 1u << 20);
    // The command has 1048576 + 60 = 1048636 bytes. After the first 100000, three pieces of 262124
    // fit and 162264 bytes are left for the fifth.
    const auto pieces = cut(be, 100000, 262124);
    ASSERT_EQ(pieces.size(), 5u);
    for (size_t k = 0; k + 1 < pieces.size(); k++)
        EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 0x77, static_cast<uint16_t>(k + 1), 5, pieces[k])), 0);
    // Flushed first, so that buffered output cannot hide behind the check. The sequence counts
    // issued requests, and 1 is its value when none has been.
    host().conn()->sio.flush(&host().conn()->sio);
    EXPECT_EQ(host().conn()->sequence, 1u) << "nothing was written before the last piece";
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 0x77, 5, 5, pieces[4])), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 5u);
    Bytes joined;
    for (size_t k = 0; k < out.size(); k++) {
        const Bytes& r = out[k];
        EXPECT_EQ(r[0], kHostGlxMajor);
        EXPECT_EQ(r[1], 2);
        EXPECT_EQ(get32(r, 4), 0x77u);
        // Pieces are numbered from 1, and each carries the total of the new cut, which is 5 again
        // because the client used the same limit.
        EXPECT_EQ(get16(r, 8), k + 1);
        EXPECT_EQ(get16(r, 10), 5);
        const uint32_t n = get32(r, 12);
        // The last piece holds 1048636 - 100000 - 786372 = 162264 bytes.
        EXPECT_EQ(n, k == 0 ? 100000u : k < 4 ? 262124u : le.size() - 100000 - 3 * 262124);
        // The data follows 16 bytes of request header: opcode and length, context tag, piece
        // number and total, data count. Joining by the count leaves out any padding.
        joined.insert(joined.end(), r.begin() + 16, r.begin() + 16 + n);
    }
    EXPECT_EQ(joined, le);
}

// Three pieces of the other byte order against a host that takes 4096 words: the
// command comes out in more, smaller pieces.
TEST_F(GlxScripted, SwappedLargeCommandIsCutByTheHostsLimit) {
    // Lowered before the first piece is relayed, so the smaller limit applies when the command is
    // cut for the host.
    host().conn()->setup->maximum_request_length = 4096;
    const Bytes be = texImageCommand(true, 30000), le = texImageCommand(false, 30000);
    const auto pieces = cut(be, 12000, 12000);
    ASSERT_EQ(pieces.size(), 3u);
    for (size_t k = 0; k < 3; k++)
        EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 5, static_cast<uint16_t>(k + 1), 3, pieces[k])), 0);
    const auto out = sent();
    // 4096 words are 16384 bytes, less the 16-byte piece header, so 16368 bytes of data fit in a
    // piece.
    const uint32_t limit = 4096 * 4 - 16;
    // The first piece keeps the client's 12000 bytes and the rest is divided by the limit, rounded
    // up. The command has 30060 bytes, so 18060 remain, which take two more requests, three in
    // all.
    ASSERT_EQ(out.size(), 1 + (le.size() - 12000 + limit - 1) / limit);
    Bytes joined;
    for (const Bytes& r : out) {
        // The limit applies to the entire request, header included.
        EXPECT_LE(r.size(), 4096u * 4);
        joined.insert(joined.end(), r.begin() + 16, r.begin() + 16 + get32(r, 12));
    }
    EXPECT_EQ(joined, le);
}

TEST_F(GlxScripted, SwappedLargePiecesThatDoNotAddUpAreRefused) {
    const Bytes be = texImageCommand(true, 4000);
    const auto pieces = cut(be, 1500, 1500);
    // More data than the command says.
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, pieces[0])), 0);
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 2, 3, pieces[1])), 0);
    Bytes bigger = pieces[2];
    // The last piece grows from 1060 to 1460 bytes, so the pieces add up to 4460 where the command
    // says 4060. The sum can be judged only when the last piece is in, and the answer is 1, not
    // the 16 of a bad length.
    bigger.resize(bigger.size() + 400, 0);
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 3, 3, bigger)), 1);
    EXPECT_EQ(relay(2, true, 1, renderRequest(true, 3, {})), 0) << "the state was cleared";
    // Padded totals that disagree: the last piece short by 8 bytes.
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, pieces[0])), 0);
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 2, 3, pieces[1])), 0);
    // Now 4052 bytes arrive for 4060. The gap is larger than the padding to a full word could
    // explain, so the totals still differ after rounding.
    Bytes shorter(pieces[2].begin(), pieces[2].end() - 8);
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 3, 3, shorter)), 1);
    EXPECT_EQ(relay(2, true, 1, renderRequest(true, 3, {})), 0);
    const auto out = sent();
    EXPECT_EQ(out.size(), 2u) << "only the two Render requests went";
}

// The first piece of a swapped large command is copied by its count: the count and
// the command's length must stay within the request and a sane size.
TEST_F(GlxScripted, SwappedFirstPieceFaults) {
    const Bytes be = texImageCommand(true, 4000);
    const Bytes first(be.begin(), be.begin() + 1500);
    // The data count exceeds the request.
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, first, 1504)), 16);
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, first, 0x7FFFFFFF)), 16);
    // The data count exceeds the command.
    Bytes smallCmd = first;
    // The command now claims 1000 bytes, yet its first piece alone brings 1500.
    patch(smallCmd, 0, 1000, 4, true);
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, smallCmd)), 16);
    // Command lengths out of bounds.
    for (uint32_t length : {0u, 4u, 0x7FFFFFF8u, 0xFFFFFFFFu, (64u << 20) + 4}) {
        Bytes c = first;
        patch(c, 0, length, 4, true);
        EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, c)), 16) << length;
    }
    // A first piece without the whole large-command header.
    EXPECT_EQ(relay(2, true, 1, renderLargePiece(true, 3, 1, 3, Bytes(first.begin(), first.begin() + 4))), 16);
    // Not pending after any of them.
    EXPECT_EQ(relay(2, true, 1, renderRequest(true, 3, {})), 0);
    // The one request sent is that Render; the refused pieces wrote nothing.
    EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
