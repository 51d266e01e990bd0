// Performance counter store: registration, the one-second tick with its roll-up of
// means, the JSON the server sends (full snapshot or one second's increment) and the
// snapshot the performance panel reads.

#include "foundation/perf_data.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

pthread_mutex_t perfDataLock = PTHREAD_MUTEX_INITIALIZER;
perfDataContext defaultctx;
perfDataContext* proxyPerfData;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Guard {
public:
    Guard() { pthread_mutex_lock(&perfDataLock); }
    ~Guard() { pthread_mutex_unlock(&perfDataLock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

perfDataContext* orDefault(perfDataContext* ctx) { return ctx ? ctx : &defaultctx; }

// The record behind a registered handle.  The index is checked against the context
// because a full snapshot received into a context rebuilds its counter list.
perfData* recordOf(const perfDataItem* item) {
    if (!item || !item->ctx) return nullptr;
    const perfDataContext* ctx = item->ctx;
    if (item->index < 0 || item->index >= ctx->items || !ctx->db) return nullptr;
    return ctx->db[item->index];
}

// Mean of the non-NaN entries ring[(last - k) mod 60], k = 0..n-1; NaN unless
// count * 10 > n - 1.
double meanOf(const double* ring, uint64_t last, int n) {
    double sum = 0;
    int count = 0;
    const unsigned end = static_cast<unsigned>(last % 60);
    for (int k = 0; k < n; ++k) {
        double v = ring[(end + 60 - static_cast<unsigned>(k)) % 60];
        if (!std::isnan(v)) {
            sum += v;
            ++count;
        }
    }
    return count * 10 > n - 1 ? sum / count : kNaN;
}

void freeCounters(perfDataContext* ctx) {
    for (int32_t i = 0; i < ctx->items; ++i) {
        if (ctx->db[i]) free(ctx->db[i]->altName);
        free(ctx->db[i]);
    }
    free(ctx->db);
    ctx->db = nullptr;
    ctx->items = 0;
    ctx->tick = 0;
}

void setAltName(perfData* p, const cJSON* v) {
    free(p->altName);
    p->altName = nullptr;
    if (cJSON_IsString(v) && v->valuestring && v->valuestring[0]) p->altName = strdup(v->valuestring);
}

// "_Tick" as an unsigned 64-bit count: not a number gives 0; the double is clamped
// into range, since converting an out-of-range double is undefined.
uint64_t tickValue(const cJSON* v) {
    if (!cJSON_IsNumber(v)) return 0;
    const double d = v->valuedouble;
    if (!(d > 0)) return 0;  // also NaN
    if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

// Element k of the array member `key` lands on ring[(position + 1 + k) mod 60]; only
// arrays of at most 60 elements are taken, and only numbers are stored.
void recvArray(const cJSON* object, const char* key, double* ring, uint64_t position) {
    const cJSON* a = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsArray(a) || cJSON_GetArraySize(a) > 60) return;
    const unsigned base = static_cast<unsigned>(position % 60);
    unsigned k = 0;
    for (const cJSON* e = a->child; e; e = e->next, ++k)
        if (cJSON_IsNumber(e)) ring[(base + 1 + k) % 60] = e->valuedouble;
}

// A number as JSON: null for NaN and the infinities, 0 for either zero, otherwise the
// shortest text that reads back as the same double.
void appendJsonNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {
        out += '0';
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A string as JSON, escaped as a JSON printer escapes it; bytes from 0x80 up pass as
// they are.  A missing string is the empty one.
void appendJsonString(std::string& out, const char* s) {
    out += '"';
    for (const unsigned char* q = reinterpret_cast<const unsigned char*>(s ? s : ""); *q; ++q) {
        const unsigned char ch = *q;
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (ch < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

// The ring from its oldest entry to the current one (position p), NaN as null.
void appendRing(std::string& out, const double* ring, uint64_t p) {
    const unsigned base = static_cast<unsigned>(p % 60);
    for (unsigned i = 0; i < 60; ++i) {
        if (i) out += ',';
        appendJsonNumber(out, ring[(base + 1 + i) % 60]);
    }
}

void receiveSnapshot(perfDataContext* ctx, const cJSON* root, const cJSON* tickItem) {
    freeCounters(ctx);
    ctx->tick = tickValue(tickItem);
    const uint64_t t = ctx->tick;
    for (const cJSON* m = root->child; m; m = m->next) {
        if (!m->string || m->string[0] == '_') continue;
        perfDataItem item{};
        perfDataRegisterLocked(ctx, &item, m->string, 0);
        perfData* p = recordOf(&item);
        if (!p) continue;
        recvArray(m, "second", p->sec, t);
        recvArray(m, "minute", p->min, t / 60);
        recvArray(m, "hour", p->hour, t / 3600);
        recvArray(m, "day", p->day, t / 86400);
        // "name" and "max" match in any letter case.
        const cJSON* alt = cJSON_GetObjectItem(m, "name");
        if (cJSON_IsString(alt) && alt->valuestring && alt->valuestring[0]) setAltName(p, alt);
        const cJSON* max = cJSON_GetObjectItem(m, "max");
        if (cJSON_IsNumber(max)) p->maximum = max->valuedouble;
    }
}

void receiveIncrement(perfDataContext* ctx, const cJSON* root) {
    // New names are appended in list order; position i of the list is counter i, so a
    // name that cannot be registered (not a string, no memory) ends the list here.
    const cJSON* names = cJSON_GetObjectItemCaseSensitive(root, "_Name");
    if (cJSON_IsArray(names)) {
        int32_t pos = 0;
        for (const cJSON* e = names->child; e; e = e->next, ++pos) {
            if (pos < ctx->items) continue;
            if (!cJSON_IsString(e) || !e->valuestring) break;
            perfDataItem item{};
            perfDataRegisterLocked(ctx, &item, e->valuestring, 0);
            if (!item.ctx) break;
        }
    }
    const cJSON* alt = cJSON_GetObjectItemCaseSensitive(root, "_AltName");
    if (cJSON_IsArray(alt)) {
        int32_t i = 0;
        for (const cJSON* e = alt->child; e && i < ctx->items; e = e->next, ++i) setAltName(ctx->db[i], e);
    }
    const cJSON* max = cJSON_GetObjectItemCaseSensitive(root, "_Max");
    if (cJSON_IsArray(max)) {
        int32_t i = 0;
        for (const cJSON* e = max->child; e && i < ctx->items; e = e->next, ++i)
            ctx->db[i]->maximum = cJSON_IsNumber(e) ? e->valuedouble : 0;
    }
    const cJSON* second = cJSON_GetObjectItemCaseSensitive(root, "_Second");
    if (second) {
        if (cJSON_IsArray(second)) {
            int32_t i = 0;
            for (const cJSON* e = second->child; e && i < ctx->items; e = e->next, ++i) {
                if (cJSON_IsNull(e))
                    ctx->db[i]->next = kNaN;
                else if (cJSON_IsNumber(e))
                    ctx->db[i]->next = e->valuedouble;
            }
        }
        perfDataNextTickLocked(ctx);
    }
}

}  // namespace

perfDataContext* perfDataNewContext() { return static_cast<perfDataContext*>(calloc(1, sizeof(perfDataContext))); }

void perfDataFreeContext(perfDataContext* ctx) {
    if (!ctx || ctx == &defaultctx) return;
    {
        Guard g;
        freeCounters(ctx);
    }
    free(ctx);
}

void perfDataRegisterLocked(perfDataContext* ctx, perfDataItem* item, const char* name, uint32_t flags) {
    ctx = orDefault(ctx);
    if (!item) return;
    if (!name) name = "";
    // The JSON's control keys begin with '_': a counter of such a name could not be
    // read back (the snapshot reader skips those keys, and "_Tick" is the tick).
    // The check is here so that the receive path keeps the rule as well.
    if (name[0] == '_') {
        item->ctx = nullptr;
        item->index = 0;
        return;
    }
    const int32_t index = ctx->items++;
    item->ctx = ctx;
    item->index = index;
    const size_t nameLen = strlen(name);
    auto* db = static_cast<perfData**>(realloc(ctx->db, sizeof(perfData*) * static_cast<size_t>(ctx->items)));
    perfData* p = nullptr;
    if (db) {
        ctx->db = db;
        p = static_cast<perfData*>(malloc(sizeof(perfData) + nameLen + 1));
    }
    if (!p) {
        item->ctx = nullptr;
        item->index = 0;
        ctx->items--;
        return;
    }
    p->next = (flags & PERF_FLAG_NAN_RESET) ? kNaN : 0;
    for (int i = 0; i < 60; ++i) p->sec[i] = p->min[i] = p->hour[i] = p->day[i] = kNaN;
    p->maximum = kNaN;
    p->flags = flags;
    p->altName = nullptr;
    memcpy(p->name, name, nameLen + 1);
    ctx->db[index] = p;
}

void perfDataRegister(perfDataContext* ctx, perfDataItem* item, const char* name, uint32_t flags) {
    if (!item || !name) return;
    Guard g;
    if (item->ctx) return;
    perfDataRegisterLocked(ctx, item, name, flags);
}

void perfDataSet(perfDataItem* item, double value) {
    Guard g;
    if (perfData* p = recordOf(item)) p->next = value;
}

void perfDataAdd(perfDataItem* item, double value) {
    if (value == 0) return;
    Guard g;
    if (perfData* p = recordOf(item)) p->next = value + (std::isnan(p->next) ? 0 : p->next);
}

uint64_t perfDataNextTickLocked(perfDataContext* ctx) {
    ctx = orDefault(ctx);
    const uint64_t t = ++ctx->tick;
    for (int32_t i = 0; i < ctx->items; ++i) {
        perfData* p = ctx->db[i];
        p->sec[t % 60] = p->next;
        if (!(p->flags & PERF_FLAG_KEEP)) p->next = (p->flags & PERF_FLAG_NAN_RESET) ? kNaN : 0;
    }
    if (t % 60 == 0) {
        for (int32_t i = 0; i < ctx->items; ++i) ctx->db[i]->min[(t / 60) % 60] = meanOf(ctx->db[i]->sec, t, 60);
        if (t % 3600 == 0) {
            for (int32_t i = 0; i < ctx->items; ++i)
                ctx->db[i]->hour[(t / 3600) % 60] = meanOf(ctx->db[i]->min, t / 60, 60);
            if (t % 86400 == 0) {
                for (int32_t i = 0; i < ctx->items; ++i)
                    ctx->db[i]->day[(t / 86400) % 60] = meanOf(ctx->db[i]->hour, t / 3600, 24);
            }
        }
    }
    return t;
}

uint64_t perfDataNextTick(perfDataContext* ctx) {
    Guard g;
    return perfDataNextTickLocked(ctx);
}

double perfDataGet(const perfDataItem* item) {
    Guard g;
    const perfData* p = recordOf(item);
    return p ? p->sec[item->ctx->tick % 60] : kNaN;
}

double perfDataGetByName(perfDataContext* ctx, const char* name) {
    if (!name) return kNaN;
    Guard g;
    ctx = orDefault(ctx);
    for (int32_t i = 0; i < ctx->items; ++i)
        if (strcmp(ctx->db[i]->name, name) == 0) return ctx->db[i]->sec[ctx->tick % 60];
    return kNaN;
}

bool perfDataFind(perfDataContext* ctx, const char* name, perfDataItem* item) {
    if (!name || !item) return false;
    Guard g;
    ctx = orDefault(ctx);
    for (int32_t i = 0; i < ctx->items; ++i) {
        if (strcmp(ctx->db[i]->name, name) != 0) continue;
        item->ctx = ctx;
        item->index = i;
        return true;
    }
    return false;
}

uint64_t perfDataReceive(perfDataContext* ctx, const char* text, size_t length) {
    ctx = orDefault(ctx);
    cJSON* root = nullptr;
    if (text) {
        if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
        root = cJSON_ParseWithLength(text, length);
    }
    uint64_t tick;
    {
        Guard g;
        if (cJSON_IsObject(root)) {
            const cJSON* tickItem = cJSON_GetObjectItemCaseSensitive(root, "_Tick");
            if (tickItem)
                receiveSnapshot(ctx, root, tickItem);
            else
                receiveIncrement(ctx, root);
        }
        tick = ctx->tick;
    }
    cJSON_Delete(root);
    return tick;
}

char* perfDataSerialize(int count, perfDataContext* const* ctxs) {
    // Written straight into one buffer: the panel asks for the whole store every second
    // (50 counters are 12,000 numbers), and a document tree of that size costs ten times
    // the printing.  The text is what a JSON printer gives: names escaped, NaN and
    // infinities as null, each number in the shortest form that reads back exactly.
    Guard g;
    try {
        std::string out;
        out.reserve(4096);
        out += '{';
        bool first = true;
        for (int c = 0; c < count; ++c) {
            const perfDataContext* ctx = orDefault(ctxs ? ctxs[c] : nullptr);
            const uint64_t t = ctx->tick;
            for (int32_t i = 0; i < ctx->items; ++i) {
                const perfData* p = ctx->db[i];
                if (!first) out += ',';
                first = false;
                appendJsonString(out, p->name);
                out += ':';
                const struct {
                    const char* key;
                    const double* ring;
                    uint64_t pos;
                } rings[] = {{"{\"second\":[", p->sec, t}, {"],\"minute\":[", p->min, t / 60},
                             {"],\"hour\":[", p->hour, t / 3600}, {"],\"day\":[", p->day, t / 86400}};
                for (const auto& r : rings) {
                    out += r.key;
                    appendRing(out, r.ring, r.pos);
                }
                out += ']';
                if (p->altName) {
                    out += ",\"name\":";
                    appendJsonString(out, p->altName);
                }
                if (!std::isnan(p->maximum)) {
                    out += ",\"max\":";
                    appendJsonNumber(out, p->maximum);
                }
                out += '}';
            }
        }
        out += '}';
        char* text = static_cast<char*>(malloc(out.size() + 1));
        if (text) memcpy(text, out.c_str(), out.size() + 1);
        return text;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
