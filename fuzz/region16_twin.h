// qorcx's 16-bit regions beside pixman's, driven by one script of operations: each
// step is applied to both and the touched regions are compared box for box, extents
// included.  Shared by the region fuzz target and the region tests.
//
// A script is a byte string read from the front; what runs out ends it.  Each step:
//   byte op (taken modulo the number of operations), then its operands:
//   0 from rects:   slot, ordering, count, count x 8 bytes (x, y, width, height LE)
//   1 from banded:  slot, count, count x 8 bytes: pixman's region of those rectangles,
//                   its boxes given back with the banded ordering code
//   2 union, 3 intersect, 4 subtract: destination, first, second slot (may repeat)
//   5 translate:    slot, dx, dy (16-bit LE each), scale byte (bit 0 doubles dx, bit 1 dy)
//   6 append:       slot, count, count x 8 bytes: boxes appended one by one, then the
//                   region validated (the overlap answer is checked against areas)
//   7 copy:         destination, source slot
//   8 contains point: slot, x, y (16-bit LE)
//   9 contains rect:  slot, box as 8 bytes (x1, y1, x2, y2 LE)
#pragma once

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proxy/display/region16.h"

namespace regiontwin {

constexpr int kSlots = 4;
constexpr int kOps = 10;

inline std::string boxText(int x1, int y1, int x2, int y2) {
    return "(" + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," + std::to_string(y2) +
           ")";
}

inline std::string describe(const qorx::RegionRec* r) {
    std::string s = "extents " + boxText(r->extents.x1, r->extents.y1, r->extents.x2, r->extents.y2) + " boxes";
    if (qorx::RegionNar(r)) return s + " broken";
    const qorx::BoxRec* b = qorx::RegionRects(r);
    for (int64_t i = 0; i < qorx::RegionNumRects(r); i++) s += " " + boxText(b[i].x1, b[i].y1, b[i].x2, b[i].y2);
    return s;
}

inline std::string describe(pixman_region16_t* r) {
    std::string s = "extents " + boxText(r->extents.x1, r->extents.y1, r->extents.x2, r->extents.y2) + " boxes";
    int n = 0;
    const pixman_box16_t* b = pixman_region_rectangles(r, &n);
    for (int i = 0; i < n; i++) s += " " + boxText(b[i].x1, b[i].y1, b[i].x2, b[i].y2);
    return s;
}

// Empty when the two hold the same boxes in the same order and the same extents.
inline std::string differ(const qorx::RegionRec* ours, pixman_region16_t* ref) {
    int n = 0;
    const pixman_box16_t* b = pixman_region_rectangles(ref, &n);
    bool same = !qorx::RegionNar(ours) && qorx::RegionNumRects(ours) == n && ours->extents.x1 == ref->extents.x1 &&
                ours->extents.y1 == ref->extents.y1 && ours->extents.x2 == ref->extents.x2 &&
                ours->extents.y2 == ref->extents.y2;
    const qorx::BoxRec* o = qorx::RegionRects(ours);
    for (int i = 0; same && i < n; i++)
        same = o[i].x1 == b[i].x1 && o[i].y1 == b[i].y1 && o[i].x2 == b[i].x2 && o[i].y2 == b[i].y2;
    if (same) return "";
    return "ours " + describe(ours) + "\npixman " + describe(ref);
}

// Replaces pixman's region by the given boxes (already a region's list).
inline void setRef(pixman_region16_t* r, const std::vector<pixman_box16_t>& boxes, pixman_box16_t emptyExtents) {
    pixman_region_fini(r);
    if (boxes.empty()) {
        pixman_region_init(r);
        r->extents = emptyExtents;
    } else if (boxes.size() == 1) {
        pixman_region_init_with_extents(r, &boxes[0]);
    } else {
        pixman_region_init_rects(r, boxes.data(), int(boxes.size()));
    }
}

// Where pixman's translation goes wrong at the edge of the 16-bit plane, and ours
// does not follow it:
// - it keeps boxes that clipping leaves with no width or height (a box moved to end
//   exactly at -32768 or to start at 32767); ours drops them;
// - a region whose boxes are all clipped away gets extents that are no empty box
//   (pixman logs the region as malformed); ours is the empty region.
// Mends pixman's side of those two cases only.  The remaining boxes are still
// banded (and stay as pixman left them: bands that clipping made equal are not
// merged, as ours leaves them).
inline void mendRefTranslate(pixman_region16_t* r, const qorx::RegionRec* ours) {
    int n = 0;
    const pixman_box16_t* b = pixman_region_rectangles(r, &n);
    std::vector<pixman_box16_t> kept;
    for (int i = 0; i < n; i++) {
        if (b[i].x1 < b[i].x2 && b[i].y1 < b[i].y2) kept.push_back(b[i]);
    }
    const bool malformedEmpty = !n && (r->extents.x2 != r->extents.x1 || r->extents.y2 != r->extents.y1);
    if (int(kept.size()) == n && !malformedEmpty) return;
    const pixman_box16_t empty = {ours->extents.x1, ours->extents.y1, ours->extents.x1, ours->extents.y1};
    if (kept.size() <= 1) {
        setRef(r, kept, empty);
        return;
    }
    // More than one box: build the array by hand, since pixman's own builders would
    // merge bands.
    pixman_region_fini(r);
    auto* data = static_cast<pixman_region16_data_t*>(
        malloc(sizeof(pixman_region16_data_t) + kept.size() * sizeof(pixman_box16_t)));
    if (!data) abort();
    data->size = long(kept.size());
    data->numRects = long(kept.size());
    memcpy(data + 1, kept.data(), kept.size() * sizeof(pixman_box16_t));
    r->data = data;
    r->extents = {kept.front().x1, kept.front().y1, kept.back().x2, kept.back().y2};
    for (const pixman_box16_t& k : kept) {
        r->extents.x1 = std::min(r->extents.x1, k.x1);
        r->extents.x2 = std::max(r->extents.x2, k.x2);
    }
}

inline pixman_box16_t refBox(const qorx::BoxRec& b) { return {b.x1, b.y1, b.x2, b.y2}; }

inline int64_t area(const qorx::RegionRec* r) {
    int64_t a = 0;
    const qorx::BoxRec* b = qorx::RegionRects(r);
    for (int64_t i = 0; i < qorx::RegionNumRects(r); i++) a += int64_t(b[i].x2 - b[i].x1) * (b[i].y2 - b[i].y1);
    return a;
}

class Twin {
public:
    Twin() {
        for (int i = 0; i < kSlots; i++) {
            qorx::RegionNull(&ours_[i]);
            pixman_region_init(&ref_[i]);
        }
    }
    ~Twin() {
        for (int i = 0; i < kSlots; i++) {
            qorx::RegionUninit(&ours_[i]);
            pixman_region_fini(&ref_[i]);
        }
    }
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;

    // Adds the regions before the failing step to the answer.
    bool trace = false;

    qorx::RegionRec* ours(int i) { return &ours_[i]; }
    pixman_region16_t* ref(int i) { return &ref_[i]; }

    // Runs the script; the first difference, with the step that made it, or empty.
    std::string run(const uint8_t* data, size_t size) {
        p_ = data;
        end_ = data + size;
        for (int step = 0; p_ < end_; step++) {
            const uint8_t* at = p_;
            std::string before;
            if (trace) {
                for (int i = 0; i < kSlots; i++) before += "\nslot " + std::to_string(i) + " " + describe(&ours_[i]);
            }
            const int op = byte() % kOps;
            const std::string d = apply(op);
            if (!d.empty()) {
                std::string bytes;
                for (const uint8_t* q = at; q < p_; q++) bytes += " " + std::to_string(*q);
                return "step " + std::to_string(step) + " op " + std::to_string(op) + ":" + bytes + "\n" + d + before;
            }
        }
        return "";
    }
    std::string run(const std::vector<uint8_t>& script) { return run(script.data(), script.size()); }

private:
    int byte() { return p_ < end_ ? *p_++ : 0; }
    int word() {
        const int lo = byte();
        return int16_t(lo | byte() << 8);
    }
    int slot() { return byte() % kSlots; }
    std::vector<qorx::xRectangle> rects(int count) {
        std::vector<qorx::xRectangle> v;
        for (int i = 0; i < count && p_ < end_; i++) {
            const int x = word(), y = word(), w = uint16_t(word()), h = uint16_t(word());
            v.push_back({int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)});
        }
        return v;
    }
    // The boxes RegionFromRects makes of rectangles: the far edges cut at 32767, empty
    // ones dropped.
    static std::vector<pixman_box16_t> boxesOf(const std::vector<qorx::xRectangle>& rs) {
        std::vector<pixman_box16_t> out;
        for (const qorx::xRectangle& r : rs) {
            const int x2 = std::min(r.x + int(r.width), 32767), y2 = std::min(r.y + int(r.height), 32767);
            if (r.x != x2 && r.y != y2) out.push_back({r.x, r.y, int16_t(x2), int16_t(y2)});
        }
        return out;
    }
    void canonicalize(int s) {
        int n = 0;
        const pixman_box16_t* b = pixman_region_rectangles(&ref_[s], &n);
        pixman_region16_t merged;
        pixman_region_init_rects(&merged, b, n);
        int m = 0;
        const pixman_box16_t* c = pixman_region_rectangles(&merged, &m);
        if (m != n || memcmp(b, c, size_t(n) * sizeof(pixman_box16_t)) != 0) {
            std::vector<qorx::xRectangle> banded;
            for (int i = 0; i < m; i++)
                banded.push_back({c[i].x1, c[i].y1, uint16_t(c[i].x2 - c[i].x1), uint16_t(c[i].y2 - c[i].y1)});
            adopt(s, qorx::RegionFromRects(m, banded.data(), qorx::kRegionYXBanded));
            pixman_region_copy(&ref_[s], &merged);
        }
        pixman_region_fini(&merged);
    }
    void adopt(int s, qorx::RegionPtr made) {
        qorx::RegionUninit(&ours_[s]);
        ours_[s] = *made;
        free(made);
    }

    std::string apply(int op) {
        switch (op) {
            case 0: {
                const int s = slot(), ordering = byte();
                const std::vector<qorx::xRectangle> rs = rects(byte());
                qorx::RegionPtr made = qorx::RegionFromRects(int(rs.size()), rs.data(), ordering);
                if (qorx::RegionNar(made)) return "RegionFromRects broke";
                adopt(s, made);
                const std::vector<pixman_box16_t> boxes = boxesOf(rs);
                pixman_region_fini(&ref_[s]);
                pixman_region_init_rects(&ref_[s], boxes.data(), int(boxes.size()));
                return differ(&ours_[s], &ref_[s]);
            }
            case 1: {
                const int s = slot();
                const std::vector<pixman_box16_t> boxes = boxesOf(rects(byte()));
                pixman_region_fini(&ref_[s]);
                pixman_region_init_rects(&ref_[s], boxes.data(), int(boxes.size()));
                int n = 0;
                const pixman_box16_t* b = pixman_region_rectangles(&ref_[s], &n);
                std::vector<qorx::xRectangle> banded;
                for (int i = 0; i < n; i++)
                    banded.push_back({b[i].x1, b[i].y1, uint16_t(b[i].x2 - b[i].x1), uint16_t(b[i].y2 - b[i].y1)});
                qorx::RegionPtr made = qorx::RegionFromRects(n, banded.data(), qorx::kRegionYXBanded);
                if (qorx::RegionNar(made)) return "RegionFromRects broke";
                adopt(s, made);
                // An empty list has no extents of its own to compare.
                if (!n) ref_[s].extents = refBox(ours_[s].extents);
                return differ(&ours_[s], &ref_[s]);
            }
            case 2:
            case 3:
            case 4: {
                const int d = slot(), a = slot(), b = slot();
                bool ok;
                if (op == 2) {
                    ok = qorx::RegionUnion(&ours_[d], &ours_[a], &ours_[b]);
                    pixman_region_union(&ref_[d], &ref_[a], &ref_[b]);
                } else if (op == 3) {
                    ok = qorx::RegionIntersect(&ours_[d], &ours_[a], &ours_[b]);
                    pixman_region_intersect(&ref_[d], &ref_[a], &ref_[b]);
                } else {
                    ok = qorx::RegionSubtract(&ours_[d], &ours_[a], &ours_[b]);
                    pixman_region_subtract(&ref_[d], &ref_[a], &ref_[b]);
                }
                if (!ok) return "operation failed";
                return differ(&ours_[d], &ref_[d]);
            }
            case 5: {
                const int s = slot();
                int dx = word(), dy = word();
                const int scale = byte();
                if (scale & 1) dx *= 2;
                if (scale & 2) dy *= 2;
                qorx::RegionTranslate(&ours_[s], dx, dy);
                pixman_region_translate(&ref_[s], dx, dy);
                mendRefTranslate(&ref_[s], &ours_[s]);
                return differ(&ours_[s], &ref_[s]);
            }
            case 6: {
                const int s = slot();
                const std::vector<pixman_box16_t> boxes = boxesOf(rects(byte()));
                // Appends in order keep the destination's bands as they are; pixman's
                // answer is always merged.  A destination whose bands a clipping move
                // left unmerged is first made the merged region on both sides.
                canonicalize(s);
                int n = 0;
                const pixman_box16_t* b = pixman_region_rectangles(&ref_[s], &n);
                std::vector<pixman_box16_t> all(b, b + n);
                all.insert(all.end(), boxes.begin(), boxes.end());
                int64_t areas = 0;
                for (const pixman_box16_t& k : all) areas += int64_t(k.x2 - k.x1) * (k.y2 - k.y1);
                for (const pixman_box16_t& k : boxes) {
                    qorx::RegionRec one;
                    const qorx::BoxRec box = {k.x1, k.y1, k.x2, k.y2};
                    qorx::RegionInit(&one, &box, 0);
                    if (!qorx::RegionAppend(&ours_[s], &one)) return "RegionAppend failed";
                }
                bool overlap = false;
                if (!qorx::RegionValidate(&ours_[s], &overlap)) return "RegionValidate failed";
                pixman_region_fini(&ref_[s]);
                pixman_region_init_rects(&ref_[s], all.data(), int(all.size()));
                if (all.empty()) ref_[s].extents = refBox(ours_[s].extents);
                std::string d = differ(&ours_[s], &ref_[s]);
                if (d.empty() && overlap != (areas > area(&ours_[s])))
                    d = std::string("overlap ") + (overlap ? "reported" : "missed") + " for " + describe(&ours_[s]);
                return d;
            }
            case 7: {
                const int d = slot(), s = slot();
                if (!qorx::RegionCopy(&ours_[d], &ours_[s])) return "RegionCopy failed";
                pixman_region_copy(&ref_[d], &ref_[s]);
                return differ(&ours_[d], &ref_[d]);
            }
            case 8: {
                const int s = slot(), x = word(), y = word();
                qorx::BoxRec ob = {0, 0, 0, 0};
                pixman_box16_t pb = {0, 0, 0, 0};
                const bool o = qorx::RegionContainsPoint(&ours_[s], x, y, &ob);
                const bool r = pixman_region_contains_point(&ref_[s], x, y, &pb);
                if (o != r || (o && (ob.x1 != pb.x1 || ob.y1 != pb.y1 || ob.x2 != pb.x2 || ob.y2 != pb.y2)))
                    return "contains point (" + std::to_string(x) + "," + std::to_string(y) + ") ours " +
                           std::to_string(o) + boxText(ob.x1, ob.y1, ob.x2, ob.y2) + " pixman " + std::to_string(r) +
                           boxText(pb.x1, pb.y1, pb.x2, pb.y2) + " in " + describe(&ours_[s]);
                return "";
            }
            default: {
                const int s = slot();
                const int x1 = word(), y1 = word(), x2 = word(), y2 = word();
                const qorx::BoxRec ob = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
                pixman_box16_t pb = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
                const int o = qorx::RegionContainsRect(&ours_[s], &ob);
                const int r = int(pixman_region_contains_rectangle(&ref_[s], &pb));
                if (o != r)
                    return "contains rect " + boxText(x1, y1, x2, y2) + " ours " + std::to_string(o) + " pixman " +
                           std::to_string(r) + " in " + describe(&ours_[s]);
                return "";
            }
        }
    }

    qorx::RegionRec ours_[kSlots];
    pixman_region16_t ref_[kSlots];
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
};

}  // namespace regiontwin
