#include "foundation/cbstring.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace Bstrlib {

namespace {

// Longest result of an append: two bytes below the largest capacity.
constexpr long long kMaxLength = 2147483645;

// Formats into `out` (emptied first), growing it by the bstring rule until the text
// fits; false when memory runs out.
bool formatInto(bstring out, const char* fmt, va_list ap) {
    size_t fl = fmt ? strlen(fmt) : 0;
    long long n = fl > 0x3FFFFFFF ? 0x7FFFFFFF - 3 : 2 * static_cast<long long>(fl);
    if (n < 16) n = 16;
    for (;;) {
        out->slen = 0;
        out->data[0] = 0;
        va_list aq;
        va_copy(aq, ap);
        const int r = bvcformata(out, static_cast<int>(n), fmt, aq);
        va_end(aq);
        if (r == BSTR_OK) return true;
        // A negative result is the size to try next; BSTR_ERR itself is a failure.
        if (r == BSTR_ERR || -static_cast<long long>(r) <= n) return false;
        n = -static_cast<long long>(r);
    }
}


// The printf-formatted text of one call in a temporary string.  Nothing is formatted
// for a write-protected receiver; result() throws the failure of either kind.
class Formatted {
public:
    Formatted(const tagbstring& receiver, const char* fmt, va_list ap)
        : writable_(receiver.mlen > 0), b_(writable_ ? bfromcstralloc(16) : nullptr),
          ok_(b_ && formatInto(b_, fmt, ap)) {}
    ~Formatted() { bdestroy(b_); }
    Formatted(const Formatted&) = delete;
    Formatted& operator=(const Formatted&) = delete;
    const tagbstring& result() const {
        if (!writable_) throw CBStringException("Write protection error");
        if (!ok_) throw CBStringException("CBString::format out of memory.");
        return *b_;
    }

private:
    bool writable_;
    bstring b_;
    bool ok_;
};

}  // namespace

CBString::CBString() {
    slen = 0;
    mlen = 8;
    data = static_cast<unsigned char*>(malloc(8));
    if (!data) {
        mlen = 0;
        throw CBStringException("Failure in default constructor");
    }
    data[0] = 0;
}

CBString::~CBString() { free(data); }

void CBString::checkWritable() const {
    if (mlen <= 0) throw CBStringException("Write protection error");
}

CBString& CBString::operator+=(const tagbstring& other) {
    checkWritable();
    if (other.slen < 0) throw CBStringException("Failure in +=(tagbstring) operator, badly formed tagbstring");
    if (!data || slen < 0 || slen > mlen || static_cast<long long>(slen) + other.slen > kMaxLength)
        throw CBStringException("Failure in alloc");
    const int total = slen + other.slen;
    // Room for the text, its terminator and one byte more, as the bstring rule asks
    // (balloc(n) leaves more than n + 1 bytes).
    if (balloc(this, total + 1) != BSTR_OK) throw CBStringException("Failure in alloc");
    if (other.slen && bcatblk(this, other.data, other.slen) != BSTR_OK)
        throw CBStringException("Failure in +=(tagbstring) operator");
    return *this;
}

CBString& CBString::operator+=(const char* text) {
    checkWritable();
    if (!text || !data || slen < 0 || slen >= mlen) throw CBStringException("Failure in concatenate");
    // What fits in the free room (one byte is kept for the terminator) is copied
    // without touching the allocator; the rest goes through the bstring append.
    const int room = mlen - slen - 1;
    int i = 0;
    while (i < room && text[i]) {
        data[slen + i] = static_cast<unsigned char>(text[i]);
        i++;
    }
    slen += i;
    data[slen] = 0;
    if (text[i] && bcatcstr(this, text + i) != BSTR_OK) throw CBStringException("Failure in concatenate");
    return *this;
}

void CBString::assign(const tagbstring& from) {
    checkWritable();
    if (from.slen < 0) throw CBStringException("Failure in =(tagbstring) operator, badly formed tagbstring");
    if (from.slen >= mlen && balloc(this, from.slen) != BSTR_OK) throw CBStringException("Failure in alloc");
    if (!data) throw CBStringException("Failure in =(tagbstring) operator");
    if (from.slen) memmove(data, from.data, static_cast<size_t>(from.slen));
    slen = from.slen;
    data[slen] = 0;
}

void CBString::format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const Formatted text(*this, fmt, ap);
    va_end(ap);
    assign(text.result());
}

void CBString::formata(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const Formatted text(*this, fmt, ap);
    va_end(ap);
    *this += text.result();
}

}  // namespace Bstrlib
