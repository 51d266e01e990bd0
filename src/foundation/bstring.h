// bstring: the counted, growable byte string used for log texts, paths, keys and
// cipher lists.  Plain functions over a small record; every function validates its
// arguments and reports failure by value (-1, or null for functions that return a
// string), leaving its arguments unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>

struct tagbstring {
    int mlen;             // capacity of data in bytes
    int slen;             // length in bytes; data[slen] is always 0
    unsigned char* data;  // contents (may hold zero bytes before slen)
};
typedef tagbstring* bstring;
typedef const tagbstring* const_bstring;

struct bstrList {
    int qty;         // number of entries
    int mlen;        // capacity of entry
    bstring* entry;  // the parts
};

#define BSTR_OK 0
#define BSTR_ERR (-1)

// Read function of breada, shaped like fread.
typedef size_t (*bNread)(void* buff, size_t elsize, size_t nelem, void* parm);

bstring bfromcstr(const char* str);
bstring bfromcstralloc(int mlen);
bstring bfromcstrrangealloc(int minl, int maxl);
bstring bstrcpy(const_bstring b);
int bdestroy(bstring b);
// For strings that held a secret: overwrites every byte of the buffer with zero and
// leaves the string empty (bwipe), or does that and destroys it (bwipeDestroy).
int bwipe(bstring b);
int bwipeDestroy(bstring b);
int balloc(bstring b, int len);

int bassign(bstring a, const_bstring b);
int bassignblk(bstring a, const void* s, int len);
int bassigncstr(bstring a, const char* str);
int bassignmidstr(bstring a, const_bstring b, int left, int len);

int bconchar(bstring b, char c);
int bcatblk(bstring b, const void* s, int len);
int bcatcstr(bstring b, const char* s);
int bconcat(bstring b0, const_bstring b1);
int btrunc(bstring b, int n);
int btrimws(bstring b);

int biseqcstr(const_bstring b, const char* s);
int bstrchrp(const_bstring b);

bstrList* bsplitstr(const_bstring str, const_bstring splitStr);
int bstrListDestroy(bstrList* sl);

int breada(bstring b, bNread readPtr, void* parm);

bstring bformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int bformata(bstring b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int bassignformat(bstring b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int bvcformata(bstring b, int count, const char* fmt, va_list arglist) __attribute__((format(printf, 3, 0)));

// Convenience accessors.
inline const char* bdata(const_bstring b) { return b ? reinterpret_cast<const char*>(b->data) : nullptr; }
inline int blength(const_bstring b) { return (b && b->slen >= 0) ? b->slen : 0; }
