// GLX Render and RenderLarge: every command's opcode is checked; for clients of the
// other byte order each command's parameters are converted in place by the row of
// its swap class.  The rows are one data table (buildRows below): fixed fields,
// pixel-command headers, and arrays counted by a count field, by a pname, by the GL
// type, or by a map's target and orders.  Every field and array a row converts is
// checked, in 64 bits, against the command's own length first.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "proxy/glx/glx_internal.h"

namespace qorx {

namespace {

enum RenderKind : uint8_t {
    kFixed,       // the fixed fields only
    kCounted,     // a count field: count x factor values
    kCallLists,   // n lists of the width of the GL type at byte 4
    kPname,       // a pname: the values its table names
    kMap,         // a map: orders x the target's values per point
    kDrawArrays,  // vertices x the components their descriptors describe
};

// `count` fields of `width` bytes from `offset` of the parameters.
struct Run {
    uint8_t offset, count, width;
};

struct PnameCount {
    uint32_t pname;
    uint8_t count;
};

struct RenderRow {
    RenderKind kind = kFixed;
    Run runs[3] = {};
    uint8_t nruns = 0;
    uint8_t countAt = 0;   // kCounted: the count; kPname: the pname; kMap: the target
    uint8_t valuesAt = 0;  // first counted value
    uint8_t width = 4;     // bytes of a counted value
    uint8_t factor = 1;    // kCounted: values per count; kMap: number of orders
    uint8_t orderAt = 0;   // kMap: the first order
    uint8_t order2At = 0;  // kMap: the second order of a two-dimensional map
    const PnameCount* pnames = nullptr;
    uint16_t npnames = 0;
    uint16_t fixedEnd = 0;  // bytes the fixed fields take
};

constexpr uint32_t kCoreSlots = 231;   // opcodes 0 to 230
constexpr uint32_t kExtFirst = 2053;
constexpr uint32_t kExtSlots = 2273;   // opcodes 2053 to 4325

// Rows of the swapped tables by opcode; null: nothing to convert.
const RenderRow* glxRenderCoreTableSwapped[kCoreSlots];
const RenderRow* glxRenderExtTableSwapped[kExtSlots];

// ---- Counts by pname (GL enumerants) --------------------------------------------------

constexpr PnameCount kFog[] = {{0x0B66, 4},  // FOG_COLOR
                               {0x0B61, 1}, {0x0B62, 1}, {0x0B63, 1}, {0x0B64, 1}, {0x0B65, 1},
                               {0x8199, 1}, {0x855A, 1}};
constexpr PnameCount kLight[] = {{0x1200, 4}, {0x1201, 4}, {0x1202, 4}, {0x1203, 4},  // AMBIENT .. POSITION
                                 {0x1204, 3},                                          // SPOT_DIRECTION
                                 {0x1205, 1}, {0x1206, 1}, {0x1207, 1}, {0x1208, 1}, {0x1209, 1}};
constexpr PnameCount kLightModel[] = {{0x0B53, 4}, {0x0B51, 1}, {0x0B52, 1}, {0x81F8, 1}};
constexpr PnameCount kMaterial[] = {{0x1200, 4}, {0x1201, 4}, {0x1202, 4}, {0x1600, 4}, {0x1602, 4},
                                    {0x1603, 3},  // COLOR_INDEXES
                                    {0x1601, 1}};  // SHININESS
constexpr PnameCount kTexParameter[] = {
    {0x1004, 4},  // TEXTURE_BORDER_COLOR
    {0x2800, 1}, {0x2801, 1}, {0x2802, 1}, {0x2803, 1}, {0x8066, 1}, {0x8072, 1}, {0x813A, 1}, {0x813B, 1},
    {0x813C, 1}, {0x813D, 1}, {0x84FE, 1}, {0x8501, 1}, {0x884B, 1}, {0x884C, 1}, {0x884D, 1},
    {0x80BF, 1}, {0x8172, 1}, {0x818E, 1}, {0x818F, 1}, {0x8190, 1}, {0x8191, 1}, {0x819A, 1}, {0x819B, 1},
    {0x8369, 1}, {0x836A, 1}, {0x836B, 1}, {0x888F, 1},
    {0x8171, 2}, {0x8173, 2}, {0x8174, 3}, {0x8179, 4}, {0x817A, 4}};
constexpr PnameCount kTexEnv[] = {
    {0x2201, 4},  // TEXTURE_ENV_COLOR
    {0x2200, 1}, {0x0D1C, 1}, {0x8501, 1}, {0x8862, 1}, {0x8571, 1}, {0x8572, 1}, {0x8573, 1},
    {0x8580, 1}, {0x8581, 1}, {0x8582, 1}, {0x8583, 1}, {0x8588, 1}, {0x8589, 1}, {0x858A, 1}, {0x858B, 1},
    {0x8590, 1}, {0x8591, 1}, {0x8592, 1}, {0x8593, 1}, {0x8598, 1}, {0x8599, 1}, {0x859A, 1}, {0x859B, 1}};
constexpr PnameCount kTexGen[] = {{0x2500, 1}, {0x2501, 4}, {0x2502, 4}};
constexpr PnameCount kColorTableParameter[] = {{0x80D6, 4}, {0x80D7, 4}};
constexpr PnameCount kPointParameter[] = {{0x8129, 3}, {0x8126, 1}, {0x8127, 1}, {0x8128, 1},
                                          {0x8863, 1}, {0x8CA0, 1}};
constexpr PnameCount kConvolutionParameter[] = {{0x8154, 4}, {0x8014, 4}, {0x8015, 4}, {0x8013, 1}};

// Bytes of one value of a GL data type; 0 for the byte types and unknown types.
uint32_t glTypeSize(uint32_t type) {
    switch (type) {
    case 0x1402: case 0x1403: return 2;              // SHORT, UNSIGNED_SHORT
    case 0x1404: case 0x1405: case 0x1406: return 4;  // INT, UNSIGNED_INT, FLOAT
    case 0x140A: return 8;                            // DOUBLE
    default: return 0;
    }
}

// Values per control point of a map target (MAP1_* 0x0D90.., MAP2_* 0x0DB0..).
uint32_t mapValuesPerPoint(uint32_t target) {
    static constexpr uint8_t k[9] = {4, 1, 3, 1, 2, 3, 4, 3, 4};
    if (target >= 0x0D90 && target <= 0x0D98) return k[target - 0x0D90];
    if (target >= 0x0DB0 && target <= 0x0DB8) return k[target - 0x0DB0];
    return 0;
}

// ---- The data table --------------------------------------------------------------------

RenderRow rowStore[64];
uint32_t rowCount = 0;

void place(const RenderRow& row, std::initializer_list<uint16_t> opcodes) {
    RenderRow* r = &rowStore[rowCount++];
    *r = row;
    for (uint8_t i = 0; i < r->nruns; i++)
        r->fixedEnd = std::max<uint16_t>(r->fixedEnd, uint16_t(r->runs[i].offset + r->runs[i].count * r->runs[i].width));
    for (uint16_t op : opcodes) {
        if (op < kCoreSlots) glxRenderCoreTableSwapped[op] = r;
        else glxRenderExtTableSwapped[op - kExtFirst] = r;
    }
}

RenderRow fields(std::initializer_list<Run> runs) {
    RenderRow r;
    for (const Run& run : runs) r.runs[r.nruns++] = run;
    return r;
}
// Fixed fields: (count, width) groups back to back from offset 0.
RenderRow fixed(std::initializer_list<std::pair<uint8_t, uint8_t>> groups) {
    RenderRow r;
    uint8_t at = 0;
    for (auto [count, width] : groups) {
        r.runs[r.nruns++] = Run{at, count, width};
        at = static_cast<uint8_t>(at + count * width);
    }
    return r;
}
template <size_t N>
RenderRow byPname(std::initializer_list<Run> head, uint8_t pnameAt, uint8_t valuesAt, uint8_t width,
                  const PnameCount (&table)[N]) {
    RenderRow r = fields(head);
    r.kind = kPname;
    r.countAt = pnameAt;
    r.valuesAt = valuesAt;
    r.width = width;
    r.pnames = table;
    r.npnames = N;
    return r;
}
RenderRow counted(std::initializer_list<Run> head, uint8_t countAt, uint8_t factor, uint8_t valuesAt, uint8_t width) {
    RenderRow r = fields(head);
    r.kind = kCounted;
    r.countAt = countAt;
    r.factor = factor;
    r.valuesAt = valuesAt;
    r.width = width;
    return r;
}
// A map with one order, or two (`order2At`; 0 for a one-dimensional map).
RenderRow map(std::initializer_list<Run> head, uint8_t targetAt, uint8_t orderAt, uint8_t order2At, uint8_t pointsAt,
              uint8_t width) {
    RenderRow r = fields(head);
    r.kind = kMap;
    r.countAt = targetAt;
    r.orderAt = orderAt;
    r.order2At = order2At;
    r.factor = order2At ? 2 : 1;
    r.valuesAt = pointsAt;
    r.width = width;
    return r;
}
RenderRow kind(RenderKind k, std::initializer_list<Run> head) {
    RenderRow r = fields(head);
    r.kind = k;
    return r;
}

// The swap classes.  Opcodes without a row (the byte-only and parameterless
// commands, 140, 214 to 228, and the extended opcodes not named) pass unconverted.
void buildRows() {
    // Fixed-size commands.
    place(fixed({{1, 4}}), {1, 3, 4, 25, 26, 50, 51, 79, 84, 95, 100, 104, 122, 123, 125, 126, 127, 129, 131, 133,
                            136, 138, 139, 142, 152, 156, 161, 164, 171, 179, 197, 229, 4097, 4112, 4113, 4124,
                            4220, 4325});
    place(fixed({{2, 4}}), {34, 35, 54, 55, 66, 67, 78, 80, 82, 85, 90, 92, 101, 137, 154, 158, 159, 160, 165, 166,
                            167, 192, 199, 200, 2065, 4111, 4117, 4221, 4316, 4319});
    place(fixed({{3, 4}}), {8, 9, 12, 30, 31, 38, 39, 58, 59, 70, 71, 86, 88, 96, 98, 105, 107, 111, 113, 117, 119,
                            148, 155, 162, 163, 188, 190, 203, 204, 230, 4103, 4105, 4110, 4128, 4129, 4133});
    place(fixed({{4, 4}}), {16, 17, 20, 42, 43, 46, 47, 62, 63, 74, 75, 103, 128, 130, 186, 191, 207, 208, 4096,
                            4134, 4318, 4324});
    place(fixed({{5, 4}}), {157, 172, 196, 211, 212, 2056, 4107, 4321, 4322});
    place(fixed({{6, 4}}), {150, 4108, 4121, 4323});
    place(fixed({{7, 4}}), {4119});
    place(fixed({{8, 4}}), {4120, 4122});
    place(fixed({{9, 4}}), {4123});
    place(fixed({{16, 4}}), {177, 180});
    place(fixed({{1, 8}}), {24, 49, 132, 151, 4125});
    place(fixed({{2, 8}}), {33, 53, 65, 153, 174});
    place(fixed({{3, 8}}), {7, 29, 37, 57, 69, 187, 189, 4130});
    place(fixed({{4, 8}}), {15, 41, 45, 61, 73, 185});
    place(fixed({{6, 8}}), {175, 182});
    place(fixed({{16, 8}}), {178, 181});
    place(fixed({{1, 2}}), {27, 52});
    place(fixed({{2, 2}}), {36, 56, 68});
    place(fixed({{3, 2}}), {10, 13, 32, 40, 60, 72, 4127, 4132});
    place(fixed({{4, 2}}), {18, 21, 44, 48, 64, 76});
    place(fixed({{1, 4}, {1, 2}}), {94, 201});
    place(fixed({{1, 4}, {2, 2}}), {205});
    place(fixed({{1, 4}, {3, 2}}), {209});
    place(fixed({{1, 4}, {4, 2}}), {213});
    place(fixed({{1, 8}, {1, 4}}), {198});
    place(fixed({{1, 8}, {2, 4}}), {115});
    place(fixed({{2, 8}, {1, 4}}), {147, 202});
    place(fixed({{3, 8}, {1, 4}}), {206});
    place(fixed({{4, 8}, {1, 4}}), {77, 210});
    place(fixed({{4, 8}, {2, 4}}), {149});

    // Pixel commands: the pixel-store flags (4 bytes) stay, the header words listed
    // are converted, the pixels are not touched.
    place(fields({{4, 10, 4}}), {5, 4102, 4109});
    place(fields({{4, 4, 4}}), {102});
    place(fields({{4, 12, 4}}), {109, 110, 4100});
    place(fields({{4, 8, 4}}), {173});
    place(fields({{4, 9, 4}}), {195, 2053});
    place(fields({{4, 7, 4}, {36, 1, 4}, {44, 2, 4}}), {4099});
    place(fields({{4, 7, 4}, {36, 2, 4}}), {4101});
    place(fields({{4, 18, 4}}), {4114});
    place(fields({{4, 13, 4}, {60, 6, 4}}), {4115});

    // Variable-length commands.
    place(kind(kCallLists, {{0, 2, 4}}), {2});
    place(byPname({{0, 1, 4}}, 0, 4, 4, kFog), {81, 83});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kLight), {87, 89});
    place(byPname({{0, 1, 4}}, 0, 4, 4, kLightModel), {91, 93});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kMaterial), {97, 99});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kTexParameter), {106, 108});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kTexEnv), {112, 114});
    place(byPname({{0, 2, 4}}, 4, 8, 8, kTexGen), {116});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kTexGen), {118, 120});
    place(map({{0, 2, 8}, {16, 2, 4}}, 16, 20, 0, 24, 8), {143});
    place(map({{0, 4, 4}}, 0, 12, 0, 16, 4), {144});
    place(map({{0, 4, 8}, {32, 3, 4}}, 32, 36, 40, 44, 8), {145});
    // Map2f: target, u1, u2, uorder, v1, v2, vorder.
    place(map({{0, 7, 4}}, 0, 12, 24, 28, 4), {146});
    place(counted({{0, 2, 4}}, 4, 1, 8, 4), {168, 169});
    place(counted({{0, 2, 4}}, 4, 1, 8, 2), {170});
    place(kind(kDrawArrays, {{0, 3, 4}}), {193, 4116});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kColorTableParameter), {2054, 2055});
    place(byPname({{0, 1, 4}}, 0, 4, 4, kPointParameter), {2066, 4222});
    place(byPname({{0, 2, 4}}, 4, 8, 4, kConvolutionParameter), {4104, 4106});
    place(counted({{0, 1, 4}}, 0, 2, 4, 4), {4118});
    place(counted({{0, 1, 4}}, 0, 1, 4, 4), {4317, 4320});
}

struct RowsInit {
    RowsInit() { buildRows(); }
};
const RowsInit rowsInit;

// ---- Conversion ---------------------------------------------------------------------------

int32_t readInt(const uint8_t* p) { return static_cast<int32_t>(xioGet32(p)); }

// `count` values of `width` bytes at `at`, when they lie within the parameters.
int swapValues(uint8_t* p, uint64_t bytes, uint64_t at, uint64_t count, uint32_t width) {
    if (width <= 1 || count == 0) return kGlxOk;
    if (count > bytes || at > bytes || count * width > bytes - at) return kGlxBadLength;
    glxSwapArray(p + at, count, width);
    return kGlxOk;
}

// Bytes a value of a GL type takes in a vertex array (the byte types 1).
uint32_t glArraySize(uint32_t type) { return type == 0x1400 || type == 0x1401 ? 1 : glTypeSize(type); }

int swapDrawArrays(uint8_t* p, uint64_t bytes) {
    const int32_t vertices = readInt(p), components = readInt(p + 4);
    if (components <= 0) return kGlxOk;
    const uint64_t descriptors = uint64_t(components) * 12;
    if (descriptors > bytes - 12) return kGlxBadLength;
    glxSwapArray(p + 12, uint64_t(components) * 3, 4);
    if (vertices <= 0) return kGlxOk;
    // The components that take room in a vertex, with their value width and count.
    struct Component {
        uint32_t width;
        uint64_t values;
    };
    std::vector<Component> parts;
    uint64_t stride = 0;  // bytes of one vertex: each component padded to 4 bytes
    for (int32_t c = 0; c < components; c++) {
        const uint8_t* d = p + 12 + 12 * uint64_t(c);
        const uint32_t width = glArraySize(xioGet32(d));
        const uint64_t values = xioGet32(d + 4);
        if (width == 0 || values == 0) continue;
        if (values * width > bytes) return kGlxBadLength;
        stride += (values * width + 3) & ~uint64_t{3};
        parts.push_back({width, values});
    }
    const uint64_t start = 12 + descriptors;
    if (stride == 0) return kGlxOk;
    if (uint64_t(vertices) > (bytes - start) / stride) return kGlxBadLength;
    uint8_t* v = p + start;
    for (int32_t i = 0; i < vertices; i++) {
        for (const Component& c : parts) {
            glxSwapArray(v, c.values, c.width);
            v += (c.values * c.width + 3) & ~uint64_t{3};
        }
    }
    return kGlxOk;
}

// The fixed fields of a row (short runs: swapped one by one).
inline void swapRuns(const RenderRow& row, uint8_t* p) {
    for (uint8_t i = 0; i < row.nruns; i++) {
        const Run& r = row.runs[i];
        uint8_t* q = p + r.offset;
        switch (r.width) {
        case 2:
            for (uint8_t k = 0; k < r.count; k++) glxSwap2(q + 2 * k);
            break;
        case 4:
            for (uint8_t k = 0; k < r.count; k++) glxSwap4(q + 4 * k);
            break;
        default:
            for (uint8_t k = 0; k < r.count; k++) glxSwap8(q + 8 * k);
            break;
        }
    }
}

int swapRow(const RenderRow& row, uint8_t* p, uint64_t bytes) {
    if (row.fixedEnd > bytes) return kGlxBadLength;
    // The common case (vertices, normals, colours, enables): 4-byte values only.
    if (row.kind == kFixed && row.nruns == 1 && row.runs[0].width == 4) {
        for (uint32_t at = 0; at < row.fixedEnd; at += 4) glxSwap4(p + at);
        return kGlxOk;
    }
    swapRuns(row, p);
    switch (row.kind) {
    case kFixed: return kGlxOk;
    case kCounted: {
        const int32_t n = readInt(p + row.countAt);
        return n <= 0 ? kGlxOk : swapValues(p, bytes, row.valuesAt, uint64_t(n) * row.factor, row.width);
    }
    case kCallLists: {
        const int32_t n = readInt(p);
        return n <= 0 ? kGlxOk : swapValues(p, bytes, 8, uint64_t(n), glTypeSize(xioGet32(p + 4)));
    }
    case kPname: {
        const uint32_t pname = xioGet32(p + row.countAt);
        for (uint16_t i = 0; i < row.npnames; i++)
            if (row.pnames[i].pname == pname) return swapValues(p, bytes, row.valuesAt, row.pnames[i].count, row.width);
        return kGlxOk;
    }
    case kMap: {
        uint64_t points = mapValuesPerPoint(xioGet32(p + row.countAt));
        for (uint8_t i = 0; i < row.factor; i++) {
            const int32_t order = readInt(p + (i ? row.order2At : row.orderAt));
            if (order <= 0) return kGlxOk;
            // Checked after each factor: the product stays within 64 bits.
            points *= uint64_t(order);
            if (points > bytes) return kGlxBadLength;
        }
        return swapValues(p, bytes, row.valuesAt, points, row.width);
    }
    case kDrawArrays: return swapDrawArrays(p, bytes);
    }
    return kGlxOk;
}

uint32_t get16(const uint8_t* p) { return xioGet16(p); }

const RenderRow* rowOf(uint32_t opcode) {
    return opcode < kCoreSlots ? glxRenderCoreTableSwapped[opcode] : glxRenderExtTableSwapped[opcode - kExtFirst];
}

// The commands of a Render request from `at` to the request's end.  In the host's
// order only the headers are read.
template <bool swapped>
int walkCommands(uint8_t* req, uint32_t at, uint32_t bytes) {
    while (at < bytes) {
        const uint32_t left = bytes - at;
        if (left < 4) return kGlxBadLength;
        uint8_t* c = req + at;
        uint32_t header;  // length, opcode (the host's order is little-endian)
        memcpy(&header, c, 4);
        if (swapped) {
            header = (header >> 8 & 0x00FF00FFu) | (header << 8 & 0xFF00FF00u);
            memcpy(c, &header, 4);
        }
        const uint32_t length = header & 0xFFFF, opcode = header >> 16;
        if (length < 4 || length > left) return kGlxBadLength;
        if (!glxRenderOpcodeKnown(opcode)) return kGlxBadRequest;
        if (swapped) {
            if (const RenderRow* row = rowOf(opcode)) {
                const int rc = swapRow(*row, c + 4, length - 4);
                if (rc != kGlxOk) return rc;
            }
        }
        at += length;
    }
    return kGlxOk;
}

// Render: the context tag, then the commands (a request in the long form has its
// 32-bit length in front of them).
int render(GlxClientState* state, uint8_t* req, bool swapped) {
    const bool longForm = req[2] == 0 && req[3] == 0;
    const uint32_t start = longForm ? 12 : 8;
    if (!glxHolds(state, start)) return kGlxBadLength;
    if (swapped) glxSwap4(req + start - 4);
    return swapped ? walkCommands<true>(req, start, state->remote->length)
                   : walkCommands<false>(req, start, state->remote->length);
}
int glxRender(GlxClientState* state, uint8_t* req) { return render(state, req, false); }
int glxRenderSwapped(GlxClientState* state, uint8_t* req) { return render(state, req, true); }

// RenderLarge of the host's byte order: the pieces are only counted.  A command of
// one piece is finished by it; a piece total below 1 could never finish.
int glxRenderLarge(GlxClientState* state, uint8_t* req) {
    if (!glxHolds(state, 16)) return kGlxBadLength;
    const int32_t piece = static_cast<int32_t>(get16(req + 8)), total = static_cast<int32_t>(get16(req + 10));
    if (state->largeCmdRequestsSoFar == 0) {
        if (piece != 1 || total < 1) return kGlxBadRequest;
        if (!glxHolds(state, 24)) return kGlxBadLength;
        if (!glxRenderOpcodeKnown(get16(req + 20))) return kGlxBadRequest;
        if (total > 1) {
            state->largeCmdRequestsSoFar = 1;
            state->largeCmdRequestsTotal = total;
        }
        return kGlxOk;
    }
    if (piece != state->largeCmdRequestsSoFar + 1 || total != state->largeCmdRequestsTotal) {
        glxClearLargeRender(state);
        return kGlxBadRequest;
    }
    state->largeCmdRequestsSoFar = piece;
    if (piece == total) glxClearLargeRender(state);
    return kGlxOk;
}

// The last piece of a swapped large command has come: its parameters are converted.
int finishLargeSwapped(GlxClientState* state) {
    const uint32_t soFar = static_cast<uint32_t>(state->largeCmdBytesSoFar);
    const uint32_t total = static_cast<uint32_t>(state->largeCmdBytesTotal);
    const uint8_t* buf = state->largeCmdBuf;
    if (((soFar + 3) & ~3u) != ((total + 3) & ~3u) || !glxRenderOpcodeKnown(get16(buf + 20))) {
        glxClearLargeRender(state);
        return kGlxBadRequest;
    }
    const int rc = glxSwapRenderCommand(get16(buf + 20), state->largeCmdBuf + 24, std::min(soFar, total) - 8);
    if (rc != kGlxOk) glxClearLargeRender(state);
    return rc;
}

// RenderLarge of the other byte order: the pieces are gathered in the state's buffer
// and converted once the command is whole; the entry then writes it.
int glxRenderLargeSwapped(GlxClientState* state, uint8_t* req) {
    if (!glxHolds(state, 16)) return kGlxBadLength;
    glxSwap4(req + 4);
    glxSwap2(req + 8);
    glxSwap2(req + 10);
    glxSwap4(req + 12);
    const int32_t piece = static_cast<int32_t>(get16(req + 8)), total = static_cast<int32_t>(get16(req + 10));
    const uint64_t count = xioGet32(req + 12);
    const uint64_t carried = state->remote->length - 16;
    if (state->largeCmdRequestsSoFar == 0) {
        if (piece != 1 || total < 1) return kGlxBadRequest;
        if (!glxHolds(state, 24)) return kGlxBadLength;
        glxSwap4(req + 16);
        glxSwap4(req + 20);
        const uint64_t length = xioGet32(req + 16);
        if (!glxRenderOpcodeKnown(get16(req + 20))) return kGlxBadRequest;
        // The first piece holds the command's header; it cannot hold more than the
        // command or than the request carries.
        if (length < 8 || length > kGlxMaxLargeCommandBytes || count < 8 || count > length || count > carried)
            return kGlxBadLength;
        if (state->largeCmdBufSize < length + 16) {
            auto* grown = static_cast<uint8_t*>(realloc(state->largeCmdBuf, length + 16));
            if (!grown) return kGlxBadAlloc;
            state->largeCmdBuf = grown;
            state->largeCmdBufSize = static_cast<uint32_t>(length + 16);
        }
        memcpy(state->largeCmdBuf + 16, req + 16, count);
        state->largeCmdFirstDataBytes = state->largeCmdBytesSoFar = static_cast<int32_t>(count);
        state->largeCmdBytesTotal = static_cast<int32_t>(length);
        state->largeCmdRequestsTotal = total;
        state->largeCmdRequestsSoFar = 1;
        return total == 1 ? finishLargeSwapped(state) : kGlxOk;
    }
    if (count > carried) {
        glxClearLargeRender(state);
        return kGlxBadLength;
    }
    if (piece != state->largeCmdRequestsSoFar + 1 || total != state->largeCmdRequestsTotal ||
        uint64_t(state->largeCmdBytesSoFar) + count > uint64_t(state->largeCmdBytesTotal)) {
        glxClearLargeRender(state);
        return kGlxBadRequest;
    }
    memcpy(state->largeCmdBuf + 16 + state->largeCmdBytesSoFar, req + 16, count);
    state->largeCmdBytesSoFar += static_cast<int32_t>(count);
    state->largeCmdRequestsSoFar++;
    return piece == total ? finishLargeSwapped(state) : kGlxOk;
}

}  // namespace

int glxSwapRenderCommand(uint32_t opcode, uint8_t* params, uint64_t bytes) {
    const RenderRow* row;
    if (opcode < kCoreSlots && opcode >= 1) row = glxRenderCoreTableSwapped[opcode];
    else if (opcode >= kExtFirst && opcode < kExtFirst + kExtSlots) row = glxRenderExtTableSwapped[opcode - kExtFirst];
    else return kGlxBadRequest;
    return row ? swapRow(*row, params, bytes) : kGlxOk;
}

void glxFillRenderSlots() {
    glxDispatchTable[kGlxRender] = glxRender;
    glxDispatchTableSwapped[kGlxRender] = glxRenderSwapped;
    glxDispatchTable[kGlxRenderLarge] = glxRenderLarge;
    glxDispatchTableSwapped[kGlxRenderLarge] = glxRenderLargeSwapped;
}

}  // namespace qorx
