/*
 * Implements growable byte strings that keep a zero byte after the content, so the data can also
 * be handed to C functions. newString creates the records and balloc is the one place that
 * enlarges a string's buffer; copies, appends, reads and formatting build on these two. Since
 * balloc may move the data, a pointer into a string can be stale after any call that grows it. The
 * formatters fill a separate work string first, except bvcformata, which prints straight into its
 * target. Returned strings and lists belong to the caller, who releases them with bdestroy or
 * bstrListDestroy.
 */
#include "foundation/bstring.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gate for the functions that read or change content. A capacity of zero or less is refused, so
// the code behind it can count on at least one writable byte. bdestroy and the wipe functions make
// their own, looser checks.
bool valid(const_bstring b) {
    return b && b->data && b->slen >= 0 && b->mlen > 0 && b->mlen >= b->slen;
}

// Capacity rounding: at least 8, otherwise the smallest power of two strictly above
// the request; the request itself when that power does not fit in an int.
int snapUpSize(int r) {
    // "Strictly above" matters at the powers themselves: 7 gives 8, but 8 gives 16 and 16 gives
    // 32.
    if (r < 8) return 8;
    long long p = 8;
    while (p <= r) p <<= 1;
    return p > INT_MAX ? r : static_cast<int>(p);
}

// Needs cap of at least 1, because the terminator is written at once. Either both blocks exist on
// return or neither does.
bstring newString(int cap) {
    auto* b = static_cast<bstring>(malloc(sizeof(tagbstring)));
    if (!b) return nullptr;
    b->data = static_cast<unsigned char*>(malloc(static_cast<size_t>(cap)));
    if (!b->data) {
        free(b);
        return nullptr;
    }
    b->mlen = cap;
    b->slen = 0;
    b->data[0] = 0;
    return b;
}

// Formats into a fresh work string following the doubling rule: returns null on
// failure.  The text is cut at its first zero byte.
bstring formatNew(const char* fmt, va_list ap) {
    if (!fmt) return nullptr;
    size_t fl = strlen(fmt);
    // n is the text length being tried, and the buffer holds n + 2 bytes. Twice the format's
    // length, at least 16, is only a first guess.
    long long n = 2LL * static_cast<long long>(fl);
    if (n < 16) n = 16;
    if (n > INT_MAX - 3) n = INT_MAX - 3;
    bstring buff = newString(static_cast<int>(n) + 2);
    if (!buff) {
        n = 1;
        buff = newString(3);
        if (!buff) return nullptr;
    }
    for (;;) {
        va_list aq;
        // Each pass consumes its argument list, so every retry needs a new copy of ap.
        va_copy(aq, ap);
        int r = vsnprintf(reinterpret_cast<char*>(buff->data), static_cast<size_t>(n) + 1, fmt, aq);
        va_end(aq);
        buff->data[n] = 0;
        buff->slen = static_cast<int>(strlen(reinterpret_cast<char*>(buff->data)));
        // A text that exactly fills n counts as possibly cut and is tried again. With n at 16 and
        // a text of 40 characters, the first pass sets n to 40, the second finds 40 not below 40
        // and doubles to 80, and the third returns.
        if (buff->slen < n) return buff;
        long long next = (r > n) ? r : 2 * n;
        if (next > INT_MAX - 3 || balloc(buff, static_cast<int>(next) + 2) != BSTR_OK) {
            bdestroy(buff);
            return nullptr;
        }
        n = next;
    }
}

}  // namespace

// Ensures room for olen bytes plus a terminator and never shrinks. The content and slen stay as
// they are, and a failed growth leaves the old block in place.
int balloc(bstring b, int olen) {
    if (!valid(b) || olen <= 0 || olen > 0x7FFFFFFE) return BSTR_ERR;
    if (b->mlen > olen + 1) return BSTR_OK;
    int len = snapUpSize(olen + 1);
    if (len <= b->mlen) return BSTR_OK;

    unsigned char* x = nullptr;
    // When at most 7/8 of the old block is used, copy into a fresh block so the
    // unused tail is not copied by realloc.
    if (7LL * b->mlen >= 8LL * b->slen) {
        x = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
        if (x) {
            if (b->slen) memcpy(x, b->data, static_cast<size_t>(b->slen));
            free(b->data);
        }
    }
    if (!x) {
        x = static_cast<unsigned char*>(realloc(b->data, static_cast<size_t>(len)));
        if (!x) {
            // The rounded size may be out of reach where the bare need is not, so the exact size
            // gets a last try.
            len = olen + 1;
            x = static_cast<unsigned char*>(realloc(b->data, static_cast<size_t>(len)));
            if (!x) return BSTR_ERR;
        }
    }
    b->data = x;
    b->mlen = len;
    b->data[b->slen] = 0;
    return BSTR_OK;
}

bstring bfromcstr(const char* str) {
    if (!str) return nullptr;
    size_t j = strlen(str);
    if (j > 0x7FFFFFFE) return nullptr;
    bstring b = newString(snapUpSize(static_cast<int>(j) + 1));
    if (!b) return nullptr;
    b->slen = static_cast<int>(j);
    memcpy(b->data, str, j + 1);
    return b;
}

bstring bfromcstralloc(int mlen) {
    if (mlen < 0) return nullptr;
    if (mlen == 0) mlen = 1;
    return newString(mlen);
}

bstring bfromcstrrangealloc(int minl, int maxl) {
    if (minl < 1) minl = 1;
    if (maxl < minl) maxl = minl;
    // Starts at the largest size and halves towards minl, which is tried last: for 10 to 100 the
    // attempts are 100, 50, 25, 12 and 10.
    for (int cap = maxl;;) {
        bstring b = newString(cap);
        if (b) return b;
        if (cap == minl) return nullptr;
        cap = cap / 2 < minl ? minl : cap / 2;
    }
}

bstring bstrcpy(const_bstring b) {
    if (!valid(b)) return nullptr;
    int j = snapUpSize(b->slen + 1);
    bstring r = newString(j);
    if (!r) {
        r = newString(b->slen + 1);
        if (!r) return nullptr;
    }
    r->slen = b->slen;
    if (b->slen) memcpy(r->data, b->data, static_cast<size_t>(b->slen));
    r->data[r->slen] = 0;
    return r;
}

int bdestroy(bstring b) {
    if (!b) return BSTR_ERR;
    free(b->data);
    free(b);
    return BSTR_OK;
}

int bwipe(bstring b) {
    if (!b || !b->data || b->mlen <= 0) return BSTR_ERR;
    // Clears the full capacity rather than slen, since a string that was longer before still has
    // old bytes past its end. explicit_bzero is used because a plain memset ahead of a free may be
    // optimised away.
    explicit_bzero(b->data, static_cast<size_t>(b->mlen));
    b->slen = 0;
    return BSTR_OK;
}

int bwipeDestroy(bstring b) {
    if (!b) return BSTR_ERR;
    // The result is ignored on purpose: a record that bwipe refuses is still freed.
    bwipe(b);
    return bdestroy(b);
}

int bassignblk(bstring a, const void* s, int len) {
    if (!valid(a) || len < 0 || len > 0x7FFFFFFE || (len && !s)) return BSTR_ERR;
    // A length of 0 always fits in a valid string, so balloc, which refuses 0, is not asked for
    // it.
    if (len + 1 > a->mlen && balloc(a, len) != BSTR_OK) return BSTR_ERR;
    // The source may overlap the target, as when bassignmidstr is given the same string twice, so
    // memcpy would not do.
    if (len) memmove(a->data, s, static_cast<size_t>(len));
    a->slen = len;
    a->data[len] = 0;
    return BSTR_OK;
}

int bassign(bstring a, const_bstring b) {
    if (!valid(b)) return BSTR_ERR;
    return bassignblk(a, b->data, b->slen);
}

int bassigncstr(bstring a, const char* str) {
    if (!valid(a) || !str) return BSTR_ERR;
    size_t len = strlen(str);
    if (len > 0x7FFFFFFE) return BSTR_ERR;
    return bassignblk(a, str, static_cast<int>(len));
}

int bassignmidstr(bstring a, const_bstring b, int left, int len) {
    if (!valid(b) || !valid(a)) return BSTR_ERR;
    if (left < 0) {
        // The part before the start is cut off the length: left -2 with len 5 becomes left 0 with
        // len 3. A range wholly outside b empties a and still succeeds.
        len += left;
        left = 0;
    }
    if (left > b->slen) left = b->slen;
    if (len > b->slen - left) len = b->slen - left;
    if (len <= 0) {
        a->slen = 0;
        a->data[0] = 0;
        return BSTR_OK;
    }
    return bassignblk(a, b->data + left, len);
}

int bconchar(bstring b, char c) {
    if (!valid(b)) return BSTR_ERR;
    if (b->slen > 0x7FFFFFFD) return BSTR_ERR;
    // Room for slen + 1 bytes and the terminator: balloc(n) guarantees n + 1 bytes.
    if (balloc(b, b->slen + 2) != BSTR_OK) return BSTR_ERR;
    b->data[b->slen++] = static_cast<unsigned char>(c);
    b->data[b->slen] = 0;
    return BSTR_OK;
}

int bcatblk(bstring b, const void* s, int len) {
    if (!valid(b) || len < 0 || (len && !s)) return BSTR_ERR;
    if (len == 0) return BSTR_OK;
    long long nl = static_cast<long long>(b->slen) + len;
    // Keeps nl + 1, the size requested below, within the largest value balloc accepts.
    if (nl > 0x7FFFFFFD) return BSTR_ERR;
    // The source may lie inside b's own data: remember its offset across growth.
    const unsigned char* src = static_cast<const unsigned char*>(s);
    // Has to be worked out before balloc, which may free the block s points into. Appending a
    // 5-byte string to itself stores offset 0, then copies from the new block to position 5.
    bool inside = src >= b->data && src < b->data + b->mlen;
    ptrdiff_t off = inside ? src - b->data : 0;
    if (b->mlen <= nl && balloc(b, static_cast<int>(nl) + 1) != BSTR_OK) return BSTR_ERR;
    if (inside) src = b->data + off;
    memmove(b->data + b->slen, src, static_cast<size_t>(len));
    b->slen = static_cast<int>(nl);
    b->data[nl] = 0;
    return BSTR_OK;
}

int bcatcstr(bstring b, const char* s) {
    if (!valid(b) || !s) return BSTR_ERR;
    size_t len = strlen(s);
    if (len > 0x7FFFFFFE) return BSTR_ERR;
    return bcatblk(b, s, static_cast<int>(len));
}

int bconcat(bstring b0, const_bstring b1) {
    if (!valid(b0) || !valid(b1)) return BSTR_ERR;
    // bcatblk copes with a source inside the target's data.
    return bcatblk(b0, b1->data, b1->slen);
}

// Only shortens: an n at or beyond the length succeeds without change, and the capacity is kept.
int btrunc(bstring b, int n) {
    if (n < 0 || !valid(b)) return BSTR_ERR;
    if (b->slen > n) {
        b->slen = n;
        b->data[n] = 0;
    }
    return BSTR_OK;
}

int btrimws(bstring b) {
    if (!valid(b)) return BSTR_ERR;
    // The tail is trimmed first and bounds the scan from the front, so an all-blank string ends
    // with n at 0. For "  ab " end is 4 and start is 2, and two bytes move to the front.
    int i = b->slen - 1;
    while (i >= 0 && isspace(b->data[i])) i--;
    int end = i + 1;
    int start = 0;
    while (start < end && isspace(b->data[start])) start++;
    int n = end - start;
    if (n > 0 && start) memmove(b->data, b->data + start, static_cast<size_t>(n));
    b->slen = n > 0 ? n : 0;
    b->data[b->slen] = 0;
    return BSTR_OK;
}

// Gives 1 for equal, 0 for different and -1 for bad arguments; as -1 is also non-zero, callers
// have to compare with 1. A zero byte inside b counts as a difference, because s ends there.
int biseqcstr(const_bstring b, const char* s) {
    if (!s || !valid(b)) return BSTR_ERR;
    int i = 0;
    for (; i < b->slen; i++) {
        if (s[i] == '\0' || b->data[i] != static_cast<unsigned char>(s[i])) return 0;
    }
    return s[i] == '\0';
}

// Position of the first colon; BSTR_ERR stands both for none found and for an invalid string.
int bstrchrp(const_bstring b) {
    if (!valid(b)) return BSTR_ERR;
    const void* p = memchr(b->data, ':', static_cast<size_t>(b->slen));
    return p ? static_cast<int>(static_cast<const unsigned char*>(p) - b->data) : BSTR_ERR;
}

namespace {

// Appends a copy of len bytes as a new entry. qty rises only once the part is complete, so after a
// failure bstrListDestroy frees exactly the parts that exist.
int listAdd(bstrList* sl, const unsigned char* p, int len) {
    if (sl->qty >= sl->mlen) {
        if (sl->mlen > INT_MAX / 2) return BSTR_ERR;
        int nm = sl->mlen * 2;
        auto* e = static_cast<bstring*>(realloc(sl->entry, sizeof(bstring) * static_cast<size_t>(nm)));
        if (!e) return BSTR_ERR;
        sl->entry = e;
        sl->mlen = nm;
    }
    bstring part = newString(snapUpSize(len + 1));
    if (!part) return BSTR_ERR;
    if (len) memcpy(part->data, p, static_cast<size_t>(len));
    part->slen = len;
    part->data[len] = 0;
    sl->entry[sl->qty++] = part;
    return BSTR_OK;
}

}  // namespace

bstrList* bsplitstr(const_bstring str, const_bstring splitStr) {
    if (!valid(str) || !valid(splitStr)) return nullptr;
    auto* sl = static_cast<bstrList*>(malloc(sizeof(bstrList)));
    if (!sl) return nullptr;
    sl->qty = 0;
    sl->mlen = 4;
    sl->entry = static_cast<bstring*>(malloc(4 * sizeof(bstring)));
    if (!sl->entry) {
        free(sl);
        return nullptr;
    }
    const unsigned char* d = str->data;
    const int n = str->slen;
    const int m = splitStr->slen;
    bool ok = true;
    // An empty separator yields one part per byte, and no parts at all for an empty string.
    if (m == 0) {
        for (int i = 0; ok && i < n; i++) ok = listAdd(sl, d + i, 1) == BSTR_OK;
    } else if (m == 1) {
        const unsigned char c = splitStr->data[0];
        int start = 0;
        for (int i = 0; ok && i <= n; i++) {
            // The end of the text acts as a final separator, so empty parts are kept: "a,,b" gives
            // "a", "", "b", and an empty string gives one empty part.
            if (i == n || d[i] == c) {
                ok = listAdd(sl, d + start, i - start) == BSTR_OK;
                start = i + 1;
            }
        }
    } else {
        int start = 0;
        int i = 0;
        while (ok && i + m <= n) {
            if (memcmp(d + i, splitStr->data, static_cast<size_t>(m)) == 0) {
                ok = listAdd(sl, d + start, i - start) == BSTR_OK;
                // Jumping over the whole match keeps matches from overlapping: "aaa" split at "aa"
                // gives "" and "a".
                i += m;
                start = i;
            } else {
                i++;
            }
        }
        if (ok) ok = listAdd(sl, d + start, n - start) == BSTR_OK;
    }
    if (!ok) {
        bstrListDestroy(sl);
        return nullptr;
    }
    return sl;
}

int bstrListDestroy(bstrList* sl) {
    if (!sl) return BSTR_ERR;
    for (int i = 0; i < sl->qty; i++) bdestroy(sl->entry[i]);
    free(sl->entry);
    free(sl);
    return BSTR_OK;
}

int breada(bstring b, bNread readPtr, void* parm) {
    if (!valid(b) || !readPtr) return BSTR_ERR;
    // n is the length aimed for. From an empty string it runs 16, 32, 64 and so on to 1024, then
    // grows by 1024 a round.
    long long n = static_cast<long long>(b->slen) + 16;
    for (;;) {
        if (n > 0x7FFFFFFC) return BSTR_ERR;
        if (balloc(b, static_cast<int>(n) + 2) != BSTR_OK) return BSTR_ERR;
        size_t want = static_cast<size_t>(n - b->slen);
        size_t l = readPtr(b->data + b->slen, 1, want, parm);
        // Keeps a reader that reports too many bytes from pushing slen past the reserved space.
        if (l > want) l = want;
        b->slen += static_cast<int>(l);
        // A short read is taken as the end of the data, so a reader that delivers piecemeal stops
        // the loop early.
        if (l < want) {
            b->data[b->slen] = 0;
            return BSTR_OK;
        }
        n += (n <= 1024) ? n : 1024;
    }
}

bstring bformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    bstring r = formatNew(fmt, ap);
    va_end(ap);
    return r;
}

int bformata(bstring b, const char* fmt, ...) {
    if (!valid(b) || !fmt) return BSTR_ERR;
    va_list ap;
    va_start(ap, fmt);
    // Formatting finishes before b is touched, so the arguments may point into b's own text.
    bstring t = formatNew(fmt, ap);
    va_end(ap);
    if (!t) return BSTR_ERR;
    int r = bconcat(b, t);
    bdestroy(t);
    return r;
}

int bassignformat(bstring b, const char* fmt, ...) {
    if (!valid(b) || !fmt) return BSTR_ERR;
    va_list ap;
    va_start(ap, fmt);
    bstring t = formatNew(fmt, ap);
    va_end(ap);
    if (!t) return BSTR_ERR;
    int r = bassign(b, t);
    bdestroy(t);
    return r;
}

// Appends at most count characters. A longer text leaves b's content as it was and returns minus
// the count to retry with, which is -2 or lower and so distinct from BSTR_ERR. The list is copied,
// so arg can serve the retry.
int bvcformata(bstring b, int count, const char* fmt, va_list arg) {
    if (!valid(b) || !fmt || count <= 0) return BSTR_ERR;
    long long total = static_cast<long long>(b->slen) + count;
    if (total + 2 > INT_MAX) return BSTR_ERR;
    if (balloc(b, static_cast<int>(total) + 2) != BSTR_OK) return BSTR_ERR;

    va_list aq;
    va_copy(aq, arg);
    int r = vsnprintf(reinterpret_cast<char*>(b->data + b->slen), static_cast<size_t>(count) + 2, fmt, aq);
    va_end(aq);
    // The window is one character wider than count, which lets an overlong text show itself as l
    // above count.
    b->data[b->slen + count + 1] = 0;
    int l = static_cast<int>(strlen(reinterpret_cast<char*>(b->data + b->slen)));
    if (l <= count) {
        b->slen += l;
        return BSTR_OK;
    }
    b->data[b->slen] = 0;
    // With count 10, a text of 30 returns -30, while one of 11 takes the other branch and returns
    // -20.
    if (r > count + 1) {
        l = r;
    } else {
        l = count > INT_MAX / 2 ? INT_MAX : count * 2;
    }
    return -l;
}
