/*
 * Exercises the performance counter store: producers set or add values through handles, and each
 * tick closes one second into a 60-slot ring, from which minute, hour and day means are rolled up.
 * The tests tick by hand, so no real time passes, and they read either through the handles or
 * straight from the rings. Snapshots go out as JSON and come back through the receive path, which
 * also takes increments that name counters by position. Expected values come from an independent
 * model of the history or from Python's JSON parser.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/perf_data.h"
#include "support/test_util.h"

namespace {

// Marks a slot without data, as opposed to a measured 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal even to itself, so two NaNs are matched explicitly. Other values may differ
// by the few units in the last place that gtest allows for doubles.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return ::testing::internal::FloatingPoint<double>(a).AlmostEquals(::testing::internal::FloatingPoint<double>(b));
}

#define EXPECT_SAME(a, b) EXPECT_PRED2(same, a, b)

// A private context per test, freed afterwards.
class PerfStore : public ::testing::Test {
protected:
    void SetUp() override { ctx = perfDataNewContext(); }
    // Most tests leave other null, so freeing a context has to accept null.
    void TearDown() override {
        perfDataFreeContext(ctx);
        perfDataFreeContext(other);
    }
    // Records sit in db in the order of registration, so i is also the index stored in a handle.
    perfData* rec(int i, perfDataContext* c = nullptr) { return (c ? c : ctx)->db[i]; }
    void tick(int n, perfDataContext* c = nullptr) {
        for (int i = 0; i < n; ++i) perfDataNextTick(c ? c : ctx);
    }
    uint64_t receive(const std::string& json, perfDataContext* c = nullptr) {
        return perfDataReceive(c ? c : ctx, json.data(), json.size());
    }
    // The order of the contexts is the order of their counters in the text. The vector is taken by
    // value because the serializer wants a non-const array, and the returned text is the caller's
    // to free.
    std::string serialize(std::vector<perfDataContext*> ctxs) {
        char* t = perfDataSerialize(static_cast<int>(ctxs.size()), ctxs.data());
        std::string s = t ? t : "<null>";
        free(t);
        return s;
    }
    perfDataContext* ctx = nullptr;
    perfDataContext* other = nullptr;
};

TEST_F(PerfStore, RegistrationFlagsShapeTheRecordedSeconds) {
    perfDataItem sum{}, nanReset{}, keep{};
    perfDataRegister(ctx, &nanReset, "nan reset", PERF_FLAG_NAN_RESET);
    perfDataRegister(ctx, &keep, "keep", PERF_FLAG_KEEP);
    // Three ticks before the third registration give that counter seconds in which it did not yet
    // exist.
    tick(3);
    perfDataRegister(ctx, &sum, "sum", PERF_FLAG_SUM);
    EXPECT_EQ(sum.index, 2);
    // Seconds before the registration are no data, later empty seconds are 0.
    for (int s = 1; s <= 3; ++s) EXPECT_TRUE(std::isnan(rec(2)->sec[s]));
    perfDataSet(&keep, 7);
    perfDataAdd(&sum, 2);
    perfDataAdd(&sum, 3);
    perfDataSet(&nanReset, 5);
    // Reads return the last closed second, so the values set above show only after this tick. The
    // sum is then 2 + 3 = 5. After one more tick without input it is 0, the NaN-reset counter is
    // NaN, and the keep counter still has 7.
    tick(1);
    EXPECT_SAME(perfDataGet(&sum), 5.0);
    EXPECT_SAME(perfDataGet(&nanReset), 5.0);
    EXPECT_SAME(perfDataGet(&keep), 7.0);
    tick(1);
    EXPECT_SAME(perfDataGet(&sum), 0.0);
    EXPECT_TRUE(std::isnan(perfDataGet(&nanReset)));
    EXPECT_SAME(perfDataGet(&keep), 7.0);
    EXPECT_SAME(perfDataGetByName(ctx, "keep"), 7.0);
    // Keep counters repeat from registration on: 0 until first set.
    EXPECT_SAME(rec(1)->sec[1], 0.0);
}

TEST_F(PerfStore, AddTreatsNaNAsZeroAndIgnoresZero) {
    perfDataItem a{};
    perfDataRegister(ctx, &a, "a", PERF_FLAG_NAN_RESET);
    // Adding 0 does not count as data: the second stays NaN. The first non-zero amount starts from
    // 0, so the next second gives 2.5 + 0 + 1 = 3.5.
    perfDataAdd(&a, 0);
    tick(1);
    EXPECT_TRUE(std::isnan(perfDataGet(&a)));
    perfDataAdd(&a, 2.5);
    perfDataAdd(&a, 0);
    perfDataAdd(&a, 1);
    tick(1);
    EXPECT_SAME(perfDataGet(&a), 3.5);
}

TEST_F(PerfStore, RefusedRegistrationsAndUnregisteredHandles) {
    perfDataItem a{}, control{}, none{};
    perfDataRegister(ctx, &a, "a", 0);
    // A handle that is already registered keeps its first name and index, and no second record
    // appears. A name starting with an underscore is refused and leaves the handle without a
    // context; such handles ignore writes and read as NaN.
    perfDataRegister(ctx, &a, "again", 0);
    perfDataRegister(ctx, &control, "_Tick", 0);
    EXPECT_EQ(ctx->items, 1);
    EXPECT_EQ(a.ctx, ctx);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(control.ctx, nullptr);
    perfDataSet(&none, 1);
    perfDataAdd(&none, 1);
    EXPECT_TRUE(std::isnan(perfDataGet(&none)));
    EXPECT_TRUE(std::isnan(perfDataGetByName(ctx, "again")));
    EXPECT_TRUE(std::isnan(perfDataGetByName(ctx, "A")));
}

// A null context stands for the global one. Nothing here frees that context, so this record stays
// in it for the rest of the process and later tests may find it.
TEST_F(PerfStore, HandlesInTheDefaultContext) {
    static perfDataItem item;  // producers keep handles in static storage
    perfDataRegister(nullptr, &item, "default context probe", PERF_FLAG_KEEP);
    ASSERT_EQ(item.ctx, &defaultctx);
    perfDataSet(&item, 42);
    perfDataNextTick(nullptr);
    EXPECT_SAME(perfDataGetByName(nullptr, "default context probe"), 42.0);
    EXPECT_SAME(perfDataGet(&item), 42.0);
}

// The minute mean needs at least 6 valid seconds and is written when the tick reaches 60.
TEST_F(PerfStore, MinuteMeanNeedsSixSeconds) {
    // Six valid seconds give 21 / 6 = 3.5, and a full minute gives 1830 / 60 = 30.5. Five are one
    // too few and give NaN.
    const struct {
        int valid;
        double expected;
    } rows[] = {{0, kNaN}, {5, kNaN}, {6, (1 + 2 + 3 + 4 + 5 + 6) / 6.0}, {60, 1830 / 60.0}};
    for (const auto& row : rows) {
        perfDataContext* c = perfDataNewContext();
        perfDataItem a{};
        perfDataRegister(c, &a, "a", PERF_FLAG_NAN_RESET);
        for (int s = 1; s <= 60; ++s) {
            if (s <= row.valid) perfDataSet(&a, s);
            // The loop stops after 59 ticks with the value of second 60 set but not yet closed.
            // That allows a check that the minute is still missing just before the tick that
            // writes it.
            if (s < 60) {
                perfDataNextTick(c);
            }
        }
        EXPECT_TRUE(std::isnan(c->db[0]->min[1]));
        EXPECT_EQ(perfDataNextTick(c), 60u);
        EXPECT_SAME(c->db[0]->min[1], row.expected) << row.valid;
        for (int m = 0; m < 60; ++m) {
            if (m != 1) {
                EXPECT_TRUE(std::isnan(c->db[0]->min[m]));
            }
        }
        perfDataFreeContext(c);
    }
}

// Means computed from the whole history, the way the rings define them.
struct History {
    std::vector<double> seconds{kNaN};  // seconds[t]: value closed at tick t
    // Averages the valid values among the n that end at index last. The condition needs count * 10
    // > n - 1: of 60 values at least 6, since 50 is not above 59, and of 24 at least 3, since 20
    // is not above 23. A count of 0 never passes, so there is no division by zero.
    static double mean(const std::vector<double>& v, size_t last, size_t n) {
        double sum = 0;
        size_t count = 0;
        for (size_t k = 0; k < n && k <= last; ++k) {
            if (!std::isnan(v[last - k])) {
                sum += v[last - k];
                ++count;
            }
        }
        return count * 10 > n - 1 ? sum / count : kNaN;
    }
    // Means indexed by period number p (closing at tick p * length); entry 0 unused.
    std::vector<double> minutes() const {
        std::vector<double> m{kNaN};
        for (size_t p = 1; p * 60 < seconds.size(); ++p) m.push_back(mean(seconds, p * 60, 60));
        return m;
    }
    // Hours are means of minute means, not of seconds, so a minute with few valid seconds weighs
    // as much as a full one and a NaN minute is left out.
    std::vector<double> hours() const {
        std::vector<double> m = minutes(), h{kNaN};
        for (size_t p = 1; p * 60 < m.size(); ++p) h.push_back(mean(m, p * 60, 60));
        return h;
    }
    std::vector<double> days() const {
        std::vector<double> h = hours(), d{kNaN};
        // A day spans 24 hours, so its threshold is 3 valid hours instead of 6.
        for (size_t p = 1; p * 24 < h.size(); ++p) d.push_back(mean(h, p * 24, 24));
        return d;
    }
};

// The ring entry r of a series whose latest period is `last`: the newest period p <= last
// with p mod 60 == r and p >= 1, NaN when none.
double ringEntry(const std::vector<double>& series, size_t last, size_t r) {
    // Only the newest 60 periods can still be in the ring. With last = 2880 and r = 5 the search
    // ends at period 2825; with last = 2 only slots 1 and 2 hold data. The test p >= 1 also stops
    // the unsigned counter before it wraps.
    for (size_t p = last; p >= 1 && p + 60 > last; --p)
        if (p % 60 == r) return series[p];
    return kNaN;
}

TEST_F(PerfStore, RollUpOverTwoDaysMatchesTheHistory) {
    // Four counters over 172,800 seconds: the first fully valid, the others with holes
    // that make minutes, hours and days fall below their thresholds.
    const std::function<double(uint64_t)> patterns[] = {
        [](uint64_t t) { return static_cast<double>((t * 7919) % 1000) / 8; },
        [](uint64_t t) { return (t % 60) < 55 ? kNaN : static_cast<double>(t % 97); },  // 5 a minute: NaN minutes
        [](uint64_t t) {
            // Day 2 has data in hours 30 and 40 only: 2 valid hours, no day mean.
            const uint64_t hour = (t - 1) / 3600;
            // The hour is counted from 0 because t - 1 is divided: ticks 1 to 3600 are hour 0.
            // Storing hour + 1 gives day 1 the values 1 to 24.
            return hour < 24 || hour == 30 || hour == 40 ? static_cast<double>(hour + 1) : kNaN;
        },
        [](uint64_t t) {
            const uint64_t hour = (t - 1) / 3600;
            return hour < 24 || hour == 30 || hour == 40 || hour == 45 ? static_cast<double>(t % 11) : kNaN;
        },
    };
    constexpr int kCounters = 4;
    perfDataItem items[kCounters] = {};
    History hist[kCounters];
    for (int i = 0; i < kCounters; ++i)
        perfDataRegister(ctx, &items[i], ("c" + std::to_string(i)).c_str(), PERF_FLAG_NAN_RESET);
    constexpr uint64_t kTicks = 2 * 86400;
    for (uint64_t t = 1; t <= kTicks; ++t) {
        for (int i = 0; i < kCounters; ++i) {
            const double v = patterns[i](t);
            // NaN is not written: leaving the counter alone must give the same result through its
            // NaN reset. The history records the gap either way.
            if (!std::isnan(v)) perfDataSet(&items[i], v);
            hist[i].seconds.push_back(v);
        }
        ASSERT_EQ(perfDataNextTick(ctx), t);
        if (t == 86400) {
            // One day: exactly one day entry.
            int days = 0;
            // The finished day goes to slot 1, as 86400 / 86400 = 1. Slot 0 stays empty until a
            // sixtieth day closes.
            for (double d : rec(0)->day) days += !std::isnan(d);
            EXPECT_EQ(days, 1);
            EXPECT_FALSE(std::isnan(rec(0)->day[1]));
        }
    }
    for (int i = 0; i < kCounters; ++i) {
        const perfData* p = rec(i);
        const auto m = hist[i].minutes(), h = hist[i].hours(), d = hist[i].days();
        for (size_t r = 0; r < 60; ++r) {
            // The same tick count is divided by the length of each period to find the newest one:
            // 172800 seconds, 2880 minutes, 48 hours and 2 days. The first three have wrapped or
            // may leave slots unused, and the model covers both.
            EXPECT_SAME(p->sec[r], ringEntry(hist[i].seconds, kTicks, r)) << i << " sec " << r;
            EXPECT_SAME(p->min[r], ringEntry(m, kTicks / 60, r)) << i << " min " << r;
            EXPECT_SAME(p->hour[r], ringEntry(h, kTicks / 3600, r)) << i << " hour " << r;
            EXPECT_SAME(p->day[r], ringEntry(d, kTicks / 86400, r)) << i << " day " << r;
        }
    }
    // The thresholds the patterns were made for.
    EXPECT_FALSE(std::isnan(rec(0)->day[2]));
    // Only the ticks with a remainder of 55 to 59 carry data, five a minute and so one short of
    // the threshold. Without minutes there are no hours or days either.
    EXPECT_TRUE(std::isnan(rec(1)->min[5]));
    EXPECT_TRUE(std::isnan(rec(1)->day[2]));
    EXPECT_SAME(rec(2)->day[1], 12.5);  // hours 1..24
    EXPECT_TRUE(std::isnan(rec(2)->day[2]));
    EXPECT_FALSE(std::isnan(rec(3)->day[2]));
    // An hour counted from 0 closes at the end of its last second, so hour 30 ends at tick 31 *
    // 3600 and is found in slot 31. The day mean uses just the three valid hours.
    EXPECT_SAME(rec(3)->day[2], (rec(3)->hour[30 + 1] + rec(3)->hour[40 + 1] + rec(3)->hour[45 + 1]) / 3);
}

// Runs python3 over the JSON text; the script gets it as `doc` (NaN or Infinity
// literals are refused) and prints its answer.
std::string python(const std::string& json, const std::string& script) {
    qortest::TempDir dir;
    const std::string file = dir.file("doc.json");
    qortest::writeFile(file, json);
    qortest::writeFile(dir.file("check.py"),
                       "import json, sys\n"
                       "def bad(c): raise ValueError(c)\n"
                       "doc = json.load(open(sys.argv[1]), parse_constant=bad)\n" +
                           script + "\n");
    std::string out;
    // Error output is merged into the result, so that a Python traceback shows up in the failed
    // comparison.
    const int rc = qortest::runCommand(std::string(qortest::kPython) + " " + dir.file("check.py") + " " + file + " 2>&1", &out);
    return rc == 0 ? out : "python failed: " + out;
}

TEST_F(PerfStore, SnapshotIsValidJsonInOrderWithNull) {
    EXPECT_EQ(serialize({ctx}), "{}");
    other = perfDataNewContext();
    perfDataItem a{}, b{}, c{}, a2{};
    perfDataRegister(ctx, &a, "bytes sent", 0);
    perfDataRegister(ctx, &b, "quote \" and \\ and \n", PERF_FLAG_NAN_RESET);
    perfDataRegister(other, &c, "server only", 0);
    // Both contexts hold a counter of this name. The snapshot repeats the key instead of merging
    // the two, so the Python script reads key/value pairs: a plain dict would keep only the last.
    perfDataRegister(other, &a2, "bytes sent", 0);
    perfDataAdd(&a, 1.5);
    perfDataSet(&b, 1e300);
    tick(1);
    perfDataAdd(&a2, 99);
    // The arrays go by index in this context: 100.5 belongs to "server only" and 0 to "bytes
    // sent". A maximum of 0 is written out, while an empty alternative name leaves the member out.
    // No second is delivered, so the tick stays where it is.
    receive(R"({"_Max":[100.5, 0], "_AltName":["Server only", ""]})", other);
    // The first of these ticks closes the second with 99, the next an empty one. The arrays run
    // from oldest to newest, hence the 0 expected at their end.
    tick(2, other);
    const std::string json = serialize({ctx, other});
    const std::string out = python(json,
                                   "pairs = json.loads(open(sys.argv[1]).read(), object_pairs_hook=lambda p: p)\n"
                                   "print([k for k, _ in pairs])\n"
                                   "for k, v in pairs:\n"
                                   "    d = dict(v)\n"
                                   "    print(k == 'bytes sent', [x for x, _ in v], len(d['second']), d['second'][-1],"
                                   " d['second'][0], d.get('name'), d.get('max'), d['minute'].count(None))\n");
    EXPECT_EQ(out,
              "['bytes sent', 'quote \" and \\\\ and \\n', 'server only', 'bytes sent']\n"
              "True ['second', 'minute', 'hour', 'day'] 60 1.5 None None None 60\n"
              "False ['second', 'minute', 'hour', 'day'] 60 1e+300 None None None 60\n"
              "False ['second', 'minute', 'hour', 'day', 'name', 'max'] 60 0 None Server only 100.5 60\n"
              "True ['second', 'minute', 'hour', 'day', 'max'] 60 0 None None 0 60\n")
        << json;
}

// Names with control bytes and non-ASCII bytes, infinite and extreme values: the text
// is valid JSON, the names read back as they were, non-finite values are null and
// every finite value reads back as the same double.
TEST_F(PerfStore, SnapshotTextEscapesNamesAndKeepsEveryValueExact) {
    const char* name = "tab\t bell\x07 cr\r \xc3\xa9t\xc3\xa9 \x1f";
    perfDataItem a{}, b{};
    perfDataRegister(ctx, &a, name, 0);
    perfDataRegister(ctx, &b, "values", 0);
    // Each value gets a second of its own, so the last nine entries are this list in order. Whole
    // numbers such as 4294967296 are written without a fraction and Python reads them as integers;
    // -0.0 comes out as plain 0. Infinity has no JSON form and becomes null.
    const double values[] = {-0.0, 5e-324, 0.1, 1.0 / 3, -2.5e-7, 4294967296.0, 1e21, 1.7976931348623157e308,
                             std::numeric_limits<double>::infinity()};
    for (double v : values) {
        perfDataSet(&b, v);
        tick(1);
    }
    const std::string json = serialize({ctx});
    const std::string out =
        python(json, "k = list(doc)\nprint(repr(k[0].encode('utf-8')))\n"
                     "print(' '.join(repr(x) for x in doc['values']['second'][-9:]))\n");
    EXPECT_EQ(out,
              "b'tab\\t bell\\x07 cr\\r \\xc3\\xa9t\\xc3\\xa9 \\x1f'\n"
              "0 5e-324 0.1 0.3333333333333333 -2.5e-07 4294967296 1e+21 1.7976931348623157e+308 None\n")
        << json;
}

// The text a server would send as a full snapshot of the store.
std::string withTick(const std::string& snapshot, uint64_t tick) {
    // An empty snapshot needs its own form, as splicing into "{}" would leave a comma before the
    // closing brace.
    if (snapshot == "{}") return "{\"_Tick\":" + std::to_string(tick) + "}";
    return "{\"_Tick\":" + std::to_string(tick) + "," + snapshot.substr(1);
}

TEST_F(PerfStore, SnapshotReceivedBackGivesTheSameStore) {
    perfDataItem items[3] = {};
    perfDataRegister(ctx, &items[0], "one", 0);
    perfDataRegister(ctx, &items[1], "two", PERF_FLAG_NAN_RESET);
    perfDataRegister(ctx, &items[2], "three", PERF_FLAG_KEEP);
    receive(R"({"_Max":[10, 0.1], "_AltName":["One", "", "Three"]})");
    // These 10925 ticks wrap the second and minute rings and stop off a minute boundary, at second
    // slot 5 and minute slot 2. A receiver that placed the arrays from slot 0 would therefore fail
    // the comparison.
    for (int t = 1; t <= 3 * 3600 + 125; ++t) {
        perfDataAdd(&items[0], t % 13 + 0.1);
        if (t % 3) perfDataSet(&items[1], 1.0 / t);
        if (t % 100 == 0) perfDataSet(&items[2], t);
        tick(1);
    }
    const std::string first = serialize({ctx});
    other = perfDataNewContext();
    // The tick has to travel with the arrays, since they hold values from oldest to newest and no
    // slot numbers; the receiver derives the slots from it.
    EXPECT_EQ(receive(withTick(first, ctx->tick), other), ctx->tick);
    ASSERT_EQ(other->items, ctx->items);
    for (int i = 0; i < ctx->items; ++i) {
        const perfData *p = rec(i), *q = rec(i, other);
        EXPECT_STREQ(p->name, q->name);
        for (int r = 0; r < 60; ++r) {
            EXPECT_SAME(p->sec[r], q->sec[r]);
            EXPECT_SAME(p->min[r], q->min[r]);
            EXPECT_SAME(p->hour[r], q->hour[r]);
            EXPECT_SAME(p->day[r], q->day[r]);
        }
        EXPECT_SAME(p->maximum, q->maximum);
        EXPECT_EQ(p->altName == nullptr, q->altName == nullptr);
        if (p->altName && q->altName) {
            EXPECT_STREQ(p->altName, q->altName);
        }
    }
    // Equal text also covers the order of the counters and the way each number is written, beyond
    // the tolerance of the comparisons above.
    EXPECT_EQ(serialize({other}), first);
}

TEST_F(PerfStore, RecvArrayPositionsAndLimits) {
    // 60 numbers at position t reproduce the ring; fewer start after t; 61 are ignored;
    // elements that are not numbers keep their slot.
    std::string sixty = "[";
    for (int k = 0; k < 60; ++k) sixty += (k ? "," : "") + std::to_string(k);
    std::string sixtyOne = sixty + ",60]";
    sixty += "]";
    // Tick 125 puts the newest second in slot 5, so the oldest of the 60 goes to slot 6 and the
    // last to slot 5. No hour or day has passed yet, so both of those arrays begin at slot 1. A
    // key with a leading underscore creates no counter, but a plain key does even when its value
    // is not an object.
    receive("{\"_Tick\": 125, \"a\": {\"second\": " + sixty + ", \"minute\": " + sixtyOne +
            ", \"hour\": [1, null, \"x\", 4], \"day\": [8]}, \"_skipped\": {}, \"b\": 3}");
    ASSERT_EQ(ctx->items, 2);
    EXPECT_EQ(ctx->tick, 125u);
    const perfData* a = rec(0);
    for (int k = 0; k < 60; ++k) EXPECT_SAME(a->sec[(125 + 1 + k) % 60], double(k));
    EXPECT_SAME(a->sec[125 % 60], 59.0);
    for (double v : a->min) EXPECT_TRUE(std::isnan(v));
    EXPECT_SAME(a->hour[1], 1.0);  // position 0: elements start at ring[1]
    EXPECT_TRUE(std::isnan(a->hour[2]));
    EXPECT_TRUE(std::isnan(a->hour[3]));
    EXPECT_SAME(a->hour[4], 4.0);
    EXPECT_SAME(a->day[1], 8.0);
    EXPECT_STREQ(rec(1)->name, "b");
    for (double v : rec(1)->sec) EXPECT_TRUE(std::isnan(v));
}

TEST_F(PerfStore, SnapshotNameAndMaxMatchInAnyCase) {
    // Unlike counter names, these member names ignore case. An empty name counts as none, and a
    // maximum that is not a number stays unset.
    receive(R"({"_Tick": 1, "a": {"NAME": "Alpha", "Max": 5}, "b": {"name": "", "max": "7"}})");
    ASSERT_EQ(ctx->items, 2);
    EXPECT_STREQ(rec(0)->altName, "Alpha");
    EXPECT_SAME(rec(0)->maximum, 5.0);
    EXPECT_EQ(rec(1)->altName, nullptr);
    EXPECT_TRUE(std::isnan(rec(1)->maximum));
}

TEST_F(PerfStore, FullSnapshotReplacesTheStore) {
    receive(R"({"_Name": ["x", "y", "z"], "_AltName": ["X"]})");
    ASSERT_EQ(ctx->items, 3);
    // The presence of "_Tick" makes the document a full snapshot, even when it comes after the
    // counters. The three earlier counters are dropped instead of being merged.
    EXPECT_EQ(receive(R"({"a": {}, "_Tick": 7})"), 7u);
    ASSERT_EQ(ctx->items, 1);
    EXPECT_STREQ(rec(0)->name, "a");
}

TEST_F(PerfStore, TickValueIsClamped) {
    // Fractions are cut off, negative values and anything that is not a number give 0, and values
    // of 2^64 or more give the largest tick.
    const struct {
        const char* value;
        uint64_t tick;
    } rows[] = {
        {"123.9", 123},
        {"-5", 0},
        {"\"7\"", 0},
        {"null", 0},
        {"1e30", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", std::numeric_limits<uint64_t>::max()},
        {"18446744073709549568", 18446744073709549568ull},  // the largest double below 2^64
        {"1e400", std::numeric_limits<uint64_t>::max()},
        {"-1e400", 0},
    };
    for (const auto& row : rows) {
        // Every row is a full snapshot, so none depends on the tick left by the one before. The
        // two seconds follow the tick's own slot: 123 is slot 3, so the value 2 lands in slot 5.
        // The remainder is taken before adding 2, because the sum would overflow at the largest
        // tick.
        EXPECT_EQ(receive(std::string("{\"_Tick\": ") + row.value + ", \"a\": {\"second\": [1, 2]}}"), row.tick)
            << row.value;
        // The rings are placed after the clamped tick.
        EXPECT_SAME(rec(0)->sec[(row.tick % 60 + 2) % 60], 2.0) << row.value;
        tick(1);  // the tick wraps without fault at the top
    }
}

TEST_F(PerfStore, IncrementRegistersOnlyNewNamesAndTicks) {
    receive(R"({"_Name": ["a", "b", "c"]})");
    EXPECT_EQ(ctx->tick, 0u);  // no "_Second": no tick
    // Members are applied in their fixed order whatever the document order.
    EXPECT_EQ(receive(R"({"_Second": [1, null, "s", 4, 5], "_Max": [9, "m"], "_Name": ["A", "B", "C", "d", "e"],
                          "_AltName": ["Alpha", 3, ""]})"),
              1u);
    ASSERT_EQ(ctx->items, 5);
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(rec(i)->name, names[i]);
    EXPECT_STREQ(rec(0)->altName, "Alpha");
    EXPECT_EQ(rec(1)->altName, nullptr);
    EXPECT_SAME(rec(0)->maximum, 9.0);
    // An element of the wrong type sets the maximum to 0, while a missing element leaves it NaN.
    EXPECT_SAME(rec(1)->maximum, 0.0);
    EXPECT_TRUE(std::isnan(rec(2)->maximum));
    const double seconds[] = {1, kNaN, 0, 4, 5};  // "s" leaves the reset value
    for (int i = 0; i < 5; ++i) EXPECT_SAME(rec(i)->sec[1], seconds[i]) << i;
    // A shorter "_Second" leaves the others at their reset value; an empty one still ticks.
    EXPECT_EQ(receive(R"({"_Second": [2]})"), 2u);
    EXPECT_SAME(rec(0)->sec[2], 2.0);
    for (int i = 1; i < 5; ++i) EXPECT_SAME(rec(i)->sec[2], 0.0);
    EXPECT_EQ(receive(R"({"_Second": []})"), 3u);
    // The member's presence alone causes the tick; its type does not matter.
    EXPECT_EQ(receive(R"({"_Second": {}})"), 4u);
    EXPECT_EQ(perfDataGetByName(ctx, "a"), 0.0);
}

TEST_F(PerfStore, NamesThatAreNotStringsEndTheList) {
    // The list stops at the 5, so "c" is not registered and the seconds 2 and 3 have no counter to
    // go to. The tick still happens, which is why the next values land in slot 2.
    receive(R"({"_Name": ["a", 5, "c"], "_Second": [1, 2, 3]})");
    ASSERT_EQ(ctx->items, 1);
    receive(R"({"_Name": ["a", "b", "c"], "_Second": [1, 2, 3]})");
    ASSERT_EQ(ctx->items, 3);
    EXPECT_SAME(rec(2)->sec[2], 3.0);
}

// A name that begins with '_' is a control key: the receive path refuses it as the
// producer's registration does, so the list ends there and the snapshot holds only
// counters it can read back.
TEST_F(PerfStore, ControlKeyNamesFromTheServerEndTheList) {
    receive(R"({"_Name": ["a", "b", "_x", "c"], "_Second": [1, 2, 3, 4]})");
    ASSERT_EQ(ctx->items, 2);
    // The first two positions are known already, so this list is stopped at its third name again.
    // If "_Tick" became a counter, a snapshot containing it would be read back as a tick value.
    receive(R"({"_Name": ["a", "b", "_Tick"], "_Second": [5, 6, 7]})");
    ASSERT_EQ(ctx->items, 2);
    cJSON* snap = cJSON_Parse(serialize({ctx}).c_str());
    ASSERT_NE(snap, nullptr);
    std::vector<std::string> keys;
    for (const cJSON* m = snap->child; m; m = m->next) keys.push_back(m->string);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    cJSON_Delete(snap);
}

TEST_F(PerfStore, MalformedTextChangesNothing) {
    receive(R"({"_Name": ["a"], "_Second": [1]})");
    const std::string before = serialize({ctx});
    const std::string bad[] = {"", "{", "[1,2]", "\"x\"", "nul", "{\"_Second\": [1] ", "\xEF\xBB\xBF"};
    // Refused text returns the current tick, here 1, so the return value alone does not reveal an
    // error. "[1,2]" is valid JSON but is refused because it is not an object.
    for (const auto& b : bad) EXPECT_EQ(receive(b), 1u) << b;
    EXPECT_EQ(perfDataReceive(ctx, nullptr, 10), 1u);
    EXPECT_EQ(serialize({ctx}), before);
    // Length bounds the text: nothing behind it is read.
    const std::string text = R"({"_Second": [5]}garbage)";
    // The 16 bytes end exactly at the closing brace. A leading byte order mark, tried next, is
    // skipped when a document follows it.
    EXPECT_EQ(perfDataReceive(ctx, text.data(), 16), 2u);
    EXPECT_EQ(receive("\xEF\xBB\xBF{\"_Second\": [6]}"), 3u);
    EXPECT_SAME(rec(0)->sec[3], 6.0);
}

TEST_F(PerfStore, ConcurrentProducersTickerAndReader) {
    perfDataItem a{};
    perfDataRegister(ctx, &a, "a", PERF_FLAG_SUM);
    // The ticker closes 50 seconds and the main thread one more. These 51 fit in the 60 slots, so
    // no second is overwritten and all 20000 additions can still be counted.
    constexpr int kThreads = 4, kAdds = 5000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int i = 0; i < kThreads; ++i)
        producers.emplace_back([&] {
            for (int k = 0; k < kAdds; ++k) perfDataAdd(&a, 1);
        });
    std::thread ticker([&] {
        for (int k = 0; k < 50; ++k) perfDataNextTick(ctx);
    });
    // The reader checks no values, since what it sees depends on timing. It is there so that
    // serializing and reading overlap with additions and ticks.
    std::thread reader([&] {
        while (!stop) {
            char* t = perfDataSerialize(1, &ctx);
            free(t);
            (void)perfDataGet(&a);
        }
    });
    for (auto& t : producers) t.join();
    ticker.join();
    stop = true;
    reader.join();
    // Additions made after the ticker's last tick are still in the open second; without this tick
    // they would be missing from the total.
    perfDataNextTick(ctx);
    double total = 0;
    for (double v : rec(0)->sec)
        if (!std::isnan(v)) total += v;
    EXPECT_EQ(total, double(kThreads * kAdds));
}

}  // namespace
