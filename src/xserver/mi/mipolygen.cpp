// The general path of FillPolygon: an edge table of every non-horizontal edge by its
// top scan line, walked down with an active edge table sorted by x.  Even-odd fills
// between pairs of active edges; winding fills between the edges where the winding
// count leaves and returns to zero.  Spans go to FillSpans 200 at a time.
#include <climits>
#include <cstdlib>

#include "xserver/mi/mipoly.h"

namespace {

constexpr int kSpanBuffer = 200;

// Inserts an edge into the edge table at scan line `scanline`, taking a new
// scan-line list from the blocks when the line has none yet; false when a block
// cannot be allocated.
bool miInsertEdgeInET(EdgeTable* ET, EdgeTableEntry* ETE, int scanline, ScanLineListBlock** SLLBlock, int* iSLLBlock) {
    // The list of this scan line, or the place for a new one.
    ScanLineList* pPrevSLL = &ET->scanlines;
    ScanLineList* pSLL = pPrevSLL->next;
    while (pSLL && pSLL->scanline < scanline) {
        pPrevSLL = pSLL;
        pSLL = pSLL->next;
    }
    if (!pSLL || pSLL->scanline > scanline) {
        if (*iSLLBlock > SLLSPERBLOCK - 1) {
            auto* block = static_cast<ScanLineListBlock*>(malloc(sizeof(ScanLineListBlock)));
            if (!block) return false;
            (*SLLBlock)->next = block;
            block->next = nullptr;
            *SLLBlock = block;
            *iSLLBlock = 0;
        }
        ScanLineList* fresh = &((*SLLBlock)->SLLs[(*iSLLBlock)++]);
        fresh->next = pPrevSLL->next;
        fresh->edgelist = nullptr;
        fresh->scanline = scanline;
        pPrevSLL->next = fresh;
        pSLL = fresh;
    }
    // Into the line's list before the first edge whose x is not less than its own.
    EdgeTableEntry* prev = nullptr;
    EdgeTableEntry* start = pSLL->edgelist;
    while (start && start->bres.minor < ETE->bres.minor) {
        prev = start;
        start = start->next;
    }
    ETE->next = start;
    if (prev)
        prev->next = ETE;
    else
        pSLL->edgelist = ETE;
    return true;
}

void miFreeStorage(ScanLineListBlock* pSLLBlock) {
    while (pSLLBlock) {
        ScanLineListBlock* next = pSLLBlock->next;
        free(pSLLBlock);
        pSLLBlock = next;
    }
}

// The edge table of the polygon (and the head of the active table); false when a
// block of scan-line lists cannot be allocated (what was taken is released).
bool miCreateETandAET(int count, const WidePoint* pts, EdgeTable* ET, EdgeTableEntry* AET, EdgeTableEntry* pETEs,
                      ScanLineListBlock* pSLLBlock) {
    AET->next = nullptr;
    AET->back = nullptr;
    AET->nextWETE = nullptr;
    AET->bres.minor = INT_MIN;  // ahead of every edge in the sort
    ET->scanlines.next = nullptr;
    ET->ymax = INT_MIN;
    ET->ymin = INT_MAX;
    pSLLBlock->next = nullptr;
    int iSLLBlock = 0;
    ScanLineListBlock* block = pSLLBlock;

    const WidePoint* PrevPt = &pts[count - 1];
    for (int i = 0; i < count; i++) {
        const WidePoint* CurrPt = &pts[i];
        if (PrevPt->y != CurrPt->y) {
            const WidePoint *top, *bottom;
            if (PrevPt->y > CurrPt->y) {
                bottom = PrevPt;
                top = CurrPt;
                pETEs->ClockWise = 0;
            } else {
                bottom = CurrPt;
                top = PrevPt;
                pETEs->ClockWise = 1;
            }
            pETEs->ymax = bottom->y - 1;
            miBresInit(bottom->y - top->y, top->x, bottom->x, &pETEs->bres);
            if (!miInsertEdgeInET(ET, pETEs, top->y, &block, &iSLLBlock)) {
                miFreeStorage(pSLLBlock->next);
                pSLLBlock->next = nullptr;
                return false;
            }
            pETEs++;
        }
        if (PrevPt->y > ET->ymax) ET->ymax = PrevPt->y;
        if (PrevPt->y < ET->ymin) ET->ymin = PrevPt->y;
        PrevPt = CurrPt;
    }
    return true;
}

// Span buffer of the general path.
struct SpanBuffer {
    DDXPointRec pts[kSpanBuffer];
    int widths[kSpanBuffer];
    int n = 0;
    DrawablePtr dst;
    GCPtr pgc;
    void add(int x, int y, int w) {
        pts[n].x = int16_t(x);
        pts[n].y = int16_t(y);
        widths[n] = w;
        if (++n == kSpanBuffer) flush();
    }
    void flush() {
        if (n) pgc->ops->FillSpans(dst, pgc, n, pts, widths, TRUE);
        n = 0;
    }
};

// The edge at pAET after this scan line: removed when it ends here, stepped
// otherwise; pAET moves on, pPrevAET follows.  True when it was removed.
inline bool evaluateEdge(EdgeTableEntry*& pAET, EdgeTableEntry*& pPrevAET, int y) {
    if (pAET->ymax == y) {
        pPrevAET->next = pAET->next;
        pAET = pPrevAET->next;
        if (pAET) pAET->back = pPrevAET;
        return true;
    }
    miBresStep(&pAET->bres);
    pPrevAET = pAET;
    pAET = pAET->next;
    return false;
}

}  // namespace

void miloadAET(EdgeTableEntry* AET, EdgeTableEntry* ETEs) {
    EdgeTableEntry* pPrevAET = AET;
    AET = AET->next;
    while (ETEs) {
        while (AET && AET->bres.minor < ETEs->bres.minor) {
            pPrevAET = AET;
            AET = AET->next;
        }
        EdgeTableEntry* tmp = ETEs->next;
        ETEs->next = AET;
        if (AET) AET->back = ETEs;
        ETEs->back = pPrevAET;
        pPrevAET->next = ETEs;
        pPrevAET = ETEs;
        ETEs = tmp;
    }
}

void micomputeWAET(EdgeTableEntry* AET) {
    EdgeTableEntry* pWETE = AET;
    AET->nextWETE = nullptr;
    bool inside = false;
    int count = 0;
    for (AET = AET->next; AET; AET = AET->next) {
        count += AET->ClockWise ? 1 : -1;
        // Listed where the count leaves zero from outside or comes back to it.
        if ((!inside && count != 0) || (inside && count == 0)) {
            pWETE->nextWETE = AET;
            pWETE = AET;
            inside = !inside;
        }
    }
    pWETE->nextWETE = nullptr;
}

bool miInsertionSort(EdgeTableEntry* AET) {
    bool changed = false;
    AET = AET->next;
    while (AET) {
        EdgeTableEntry* pETEinsert = AET;
        EdgeTableEntry* pETEchase = AET;
        while (pETEchase->back->bres.minor > AET->bres.minor) pETEchase = pETEchase->back;
        AET = AET->next;
        if (pETEchase != pETEinsert) {
            EdgeTableEntry* pETEchaseBackTMP = pETEchase->back;
            pETEinsert->back->next = AET;
            if (AET) AET->back = pETEinsert->back;
            pETEinsert->next = pETEchase;
            pETEchase->back->next = pETEinsert;
            pETEchase->back = pETEinsert;
            pETEinsert->back = pETEchaseBackTMP;
            changed = true;
        }
    }
    return changed;
}

void miFillGeneralPoly(DrawablePtr dst, GCPtr pgc, int count, const WidePoint* ptsIn) {
    if (count < 3) return;
    auto* pETEs = static_cast<EdgeTableEntry*>(malloc(sizeof(EdgeTableEntry) * size_t(count)));
    if (!pETEs) return;
    EdgeTable ET;
    EdgeTableEntry AET;
    ScanLineListBlock SLLBlock;
    if (!miCreateETandAET(count, ptsIn, &ET, &AET, pETEs, &SLLBlock)) {
        free(pETEs);
        return;
    }
    SpanBuffer buffer;
    SpanBuffer* spans = &buffer;
    spans->dst = dst;
    spans->pgc = pgc;
    ScanLineList* pSLL = ET.scanlines.next;

    if (pgc->fillRule == EvenOddRule) {
        for (int y = ET.ymin; y < ET.ymax; y++) {
            if (pSLL && y == pSLL->scanline) {
                miloadAET(&AET, pSLL->edgelist);
                pSLL = pSLL->next;
            }
            EdgeTableEntry* pPrevAET = &AET;
            EdgeTableEntry* pAET = AET.next;
            // Pairs of edges: inside between the first and the second of each.
            while (pAET && pAET->next) {
                spans->add(pAET->bres.minor, y, pAET->next->bres.minor - pAET->bres.minor);
                evaluateEdge(pAET, pPrevAET, y);
                evaluateEdge(pAET, pPrevAET, y);
            }
            while (pAET) evaluateEdge(pAET, pPrevAET, y);
            miInsertionSort(&AET);
        }
    } else {
        bool fixWAET = false;
        for (int y = ET.ymin; y < ET.ymax; y++) {
            if (pSLL && y == pSLL->scanline) {
                miloadAET(&AET, pSLL->edgelist);
                micomputeWAET(&AET);
                pSLL = pSLL->next;
            }
            EdgeTableEntry* pPrevAET = &AET;
            EdgeTableEntry* pAET = AET.next;
            EdgeTableEntry* pWETE = pAET;
            while (pAET) {
                if (pWETE == pAET && pAET->nextWETE) {
                    // An edge where the inside starts: a span to where it ends.
                    spans->add(pAET->bres.minor, y, pAET->nextWETE->bres.minor - pAET->bres.minor);
                    pWETE = pWETE->nextWETE;
                    while (pAET && pWETE != pAET) fixWAET |= evaluateEdge(pAET, pPrevAET, y);
                    pWETE = pWETE->nextWETE;
                    if (!pAET) break;
                }
                fixWAET |= evaluateEdge(pAET, pPrevAET, y);
            }
            if (miInsertionSort(&AET) || fixWAET) {
                micomputeWAET(&AET);
                fixWAET = false;
            }
        }
    }
    spans->flush();
    miFreeStorage(SLLBlock.next);
    free(pETEs);
}
