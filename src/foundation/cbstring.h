// CBString: a string object over the counted byte string (tagbstring), for code that
// holds its text in objects.  It owns its storage, grows by the bstring rules,
// appends NUL-terminated texts and other counted strings, formats printf-style text
// and reports every failure by throwing CBStringException (whose message begins with
// "CBString::").  A CBString is a tagbstring, so it can be passed wherever a bstring
// is expected.  Only these operations exist; code that needs more calls the bstring
// functions on the object.
//
// A string whose capacity is 0 or below is write-protected: every writing operation
// throws "CBString::Write protection error" before it looks at its arguments.
//
// Threads: an object is used by one thread at a time.
#pragma once

#include <exception>
#include <string>

#include "foundation/bstring.h"

namespace Bstrlib {

class CBStringException : public std::exception {
public:
    explicit CBStringException(const std::string& text) : msg_("CBString::" + text) {}
    ~CBStringException() override = default;
    const char* what() const noexcept override { return msg_.c_str(); }

private:
    std::string msg_;
};

class CBString : public tagbstring {
public:
    // Capacity 8, empty.
    CBString();
    virtual ~CBString();
    // The storage is owned: a copy would free it twice.
    CBString(const CBString&) = delete;
    CBString& operator=(const CBString&) = delete;

    // Appends the bytes of another counted string (which may be this one).
    CBString& operator+=(const tagbstring& other);
    // Appends a NUL-terminated text.
    CBString& operator+=(const char* text);
    // Replaces the contents with the printf-formatted text / appends it.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void formata(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    void checkWritable() const;
    void assign(const tagbstring& from);
};

}  // namespace Bstrlib
