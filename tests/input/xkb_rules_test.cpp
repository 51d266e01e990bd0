// Rules files: the line reader, headers, groups, the three rule kinds, the order in
// which rules apply and the expansion of variable references, over small synthetic
// rules files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/xkb/xkb_rules.h"
#include "support/captured_log.h"

namespace {

// Feeds small rules texts to XkbRF_LoadRules and checks the result at three levels: resolved
// component names, the parsed rule and group tables, and the string helpers called directly.
// resolve loads a text, asks for the names and frees the rules at once, so the names in a Resolved
// must outlive the rules; its destructor frees them. A Resolved is passed by pointer, since a copy
// would free the same names twice. Messages leave by two routes, standard error and the server
// log, which stderrOf and CapturedLog collect separately.
struct Resolved {
    bool ok = false;
    XkbComponentNamesRec names{};
    ~Resolved() {
        free(names.keycodes);
        free(names.types);
        free(names.compat);
        free(names.symbols);
        free(names.geometry);
    }
};

// Parses a text into a fresh table that the caller releases with XkbRF_Free. The stream reads
// straight from the string's buffer, so it is closed before returning; the const_cast is harmless
// because the mode is "r".
XkbRF_RulesPtr load(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    auto* rules = static_cast<XkbRF_RulesPtr>(calloc(1, sizeof(XkbRF_RulesRec)));
    EXPECT_TRUE(XkbRF_LoadRules(f, rules));
    fclose(f);
    return rules;
}

// What the process writes to its standard error while `fn` runs.
template <typename Fn>
std::string stderrOf(Fn fn) {
    // Empties the buffer first, so that output from before the call does not end up in the
    // captured text.
    fflush(stderr);
    char path[] = "/tmp/rules-stderr-XXXXXX";
    const int fd = mkstemp(path);
    // Keeps a second descriptor for the real standard error. Redirecting descriptor 2 itself
    // catches output however the called code writes it.
    const int saved = dup(2);
    dup2(fd, 2);
    fn();
    // Must come before descriptor 2 is restored, or text still buffered would go to the real
    // standard error.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[4096];
    // fd and the redirected descriptor 2 share one file offset, which now stands at the end of
    // what was written; without the rewind the read would return nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    close(fd);
    unlink(path);
    return out;
}

void resolve(const std::string& text, const char* model, const char* layout, const char* variant,
             const char* options, Resolved* r) {
    XkbRF_RulesPtr rules = load(text);
    XkbRF_VarDefsRec defs = {model, layout, variant, options};
    // ok is false when a component is missing, but the names that were found are filled in all the
    // same.
    r->ok = XkbRF_GetComponents(rules, &defs, &r->names);
    XkbRF_Free(rules);
}

// Gives null a printable form that still differs from an empty string.
const char* orNone(const char* s) { return s ? s : "(absent)"; }

// Every other component, so that the cases below need only state their symbols.
const char* const kOthers =
    "! model = keycodes types compat geometry\n"
    "  *     = evdev    complete complete pc(pc105)\n";

// One rules text with a request and the symbols it must give. A null model means that no model is
// requested, which is different from an empty one.
struct SymbolsCase {
    const char* what;
    const char* rules;  // mapping blocks for symbols (kOthers is prepended)
    const char* model;
    const char* layout;
    const char* variant;
    const char* options;
    const char* symbols;  // null: absent
};

// Rules apply in passes, not simply in file order. With "+inet(evdev)" in the first block and
// "pc+us" in the second, the plain value is set first and the result is "pc+us+inet(evdev)".
// Option rules add up in file order: a request for "b:2,a:1" gives "pc+a+b". For a layout list
// such as "us,de" the column without an index does not match, so "whole" is passed over, while
// layout[1] and layout[2] contribute "pc+us" and "+de:2".
const SymbolsCase kSymbolsCases[] = {
    {"exact line wins over the wildcard of its block", "! model layout = symbols\n pc105 us = pc+us\n * * = pc+%l\n",
     "pc105", "us", "", "", "pc+us"},
    {"wildcard is pending, applied after the pass, then expanded",
     "! model layout = symbols\n pc105 us = pc+us\n * * = pc+%l\n", "pc105", "de", "", "", "pc+de"},
    {"one rule per block, the first matching block wins",
     "! model = symbols\n pc105 = first\n pc105 = second\n! layout = symbols\n us = third\n", "pc105", "us", "",
     "", "first"},
    {"two layouts fill entries 1 and 2; layout[2] matches the second",
     "! layout = symbols\n * = whole\n! layout[1] = symbols\n * = pc+%l[1]\n! layout[2] = symbols\n de = "
     "+%l[2]:2\n",
     "pc105", "us,de", "", "", "pc+us+de:2"},
    {"%l without index is empty for a layout list", "! layout[1] = symbols\n * = x%l+%l[1]\n", "pc105", "us, de",
     "", "", "x+us"},
    {"a layout past the fourth is cut off", "! layout[4] = symbols\n * = %l[4]\n", "pc105", "a,b,c,d,e", "", "",
     "d"},
    {"options match whole items, spaces removed",
     "! model = symbols\n * = pc\n! option = symbols\n ctrl:nocaps = +ctrl(nocaps)\n ctrl = +ctrl(x)\n", "pc105",
     "us", "", "grp:alt_shift_toggle, ctrl:nocaps", "pc+ctrl(nocaps)"},
    {"the option pass does not skip within a block",
     "! model = symbols\n * = pc\n! option = symbols\n a:1 = +a\n b:2 = +b\n", "pc105", "us", "", "b:2,a:1",
     "pc+a+b"},
    {"%(v) with an empty variant: nothing, and its ')' is consumed", "! model = symbols\n * = us%(v)\n", "pc105",
     "us", "", "", "us"},
    {"%(v) with a variant", "! model = symbols\n * = us%(v)\n", "pc105", "us", "intl", "", "us(intl)"},
    {"a word more than the header's columns is ignored", "! model = symbols\n pc105 = pc extra\n", "pc105", "us",
     "", "", "pc"},
    {"a word fewer ignores the line", "! model layout = symbols\n pc105 us\n * * = fallback\n", "pc105", "us", "",
     "", "fallback"},
    {"append on an absent name leaves it absent", "! model = symbols\n pc105 = +inet(evdev)\n", "pc105", "us", "",
     "", nullptr},
    {"normal rules apply before append rules whatever the file order",
     "! model = symbols\n pc105 = +inet(evdev)\n! layout = symbols\n us = pc+us\n", "pc105", "us", "", "",
     "pc+us+inet(evdev)"},
    {"unknown header word: header without match column is void", "! foo = symbols\n pc105 = pc\n", "pc105", "us",
     "", "", nullptr},
    {"layout[5] is no column", "! layout[5] = symbols\n us = pc\n", "pc105", "us", "", "", nullptr},
    {"layout[4] is", "! layout[4] = symbols\n us = pc\n", "pc105", "a,b,c,us", "", "", "pc"},
    {"a header without component column voids its lines",
     "! model layout\n pc105 us\n! model = symbols\n pc105 = ok\n", "pc105", "us", "", "", "ok"},
    {"a b ! c d reads as c d", "! model = symbols\n a b ! pc105 = bang\n", "pc105", "us", "", "", "bang"},
    {"comments, continuation and blanks", "! model = symbols // c\n\t pc105 \\\n  =  pc//x\n", "pc105", "us", "",
     "", "pc"},
    {"a continuation ends a comment", "! model layout = symbols\n pc105 // x \\\n us = pc\n", "pc105", "us",
     "", "", "pc"},
    {"a single slash stays", "! model = symbols\n pc105 = a/b\n", "pc105", "us", "", "", "a/b"},
    {"backslash keeps the next character literal", "! model = symbols\n pc105 = a\\b\n", "pc105", "us", "", "",
     "ab"},
    {"group membership", "! $pcs = pc101 pc105\n! model = symbols\n $pcs = grouped\n * = other\n", "pc105", "us",
     "", "", "grouped"},
    {"group non-member", "! $pcs = pc101 pc105\n! model = symbols\n $pcs = grouped\n * = other\n", "pc104", "us",
     "", "", "other"},
    {"a group is looked up by its first definition",
     "!$g = a\n! $g = pc105\n! model = symbols\n $g = second\n * = first-only\n", "pc105", "us", "", "",
     "first-only"},
    {"unknown group: no match", "! model = symbols\n $none = x\n * = y\n", "pc105", "us", "", "", "y"},
    {"repeated layout column is skipped; a later kind repeat replaces",
     "! layout layout symbols symbols\n us pc first second\n", "pc105", "us", "", "", "first"},
    {"empty layout entry never matches", "! layout[2] = symbols\n * = x\n! model = symbols\n * = y\n", "pc105",
     "us,", "", "", "y"},
    {"variant index", "! layout[1] variant[1] = symbols\n us intl = us(intl)\n * * = none\n", "pc105", "us,de",
     "intl,", "", "us(intl)"},
    {"no model requested: model rules do not match", "! model = symbols\n * = x\n! layout = symbols\n * = y\n",
     nullptr, "us", "", "", "y"},
};

TEST(XkbRules, SymbolsForSyntheticFiles) {
    for (const SymbolsCase& c : kSymbolsCases) {
        SCOPED_TRACE(c.what);
        Resolved r;
        // Some cases use unknown header words on purpose; the capture keeps their messages out of
        // the test output, and its result is dropped.
        stderrOf([&] { resolve(std::string(kOthers) + c.rules, c.model, c.layout, c.variant, c.options, &r); });
        EXPECT_STREQ(orNone(r.names.symbols), orNone(c.symbols));
        // kOthers matches on the model, so without one the other four names are absent too and
        // neither check below would hold.
        if (c.model) {
            // kOthers supplies four of the five names, so success depends on the symbols alone.
            EXPECT_EQ(r.ok, c.symbols != nullptr);
            EXPECT_STREQ(orNone(r.names.geometry), "pc(pc105)");
        }
    }
}

TEST(XkbRules, AllFiveNamesInTheirColumnsAndRequired) {
    Resolved r;
    // Values follow the order of the header's columns, here with symbols second. "pc+%l" becomes
    // "pc+us" and "pc(%m)" becomes "pc(pc105)".
    resolve("! model layout = keycodes symbols types compat geometry\n"
            "  pc105 *      = evdev    pc+%l   complete basic  pc(%m)\n",
            "pc105", "us", "", "", &r);
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.names.keycodes, "evdev");
    EXPECT_STREQ(r.names.symbols, "pc+us");
    EXPECT_STREQ(r.names.types, "complete");
    EXPECT_STREQ(r.names.compat, "basic");
    EXPECT_STREQ(r.names.geometry, "pc(pc105)");

    Resolved noGeometry;
    // Four of five names are not enough for success, yet they are still handed out.
    resolve("! model = keycodes symbols types compat\n * = a b c d\n", "pc105", "us", "", "", &noGeometry);
    EXPECT_FALSE(noGeometry.ok);
    EXPECT_STREQ(noGeometry.names.symbols, "b");
    EXPECT_EQ(noGeometry.names.geometry, nullptr);
}

TEST(XkbRules, HeaderMessages) {
    qortest::CapturedLog log;
    Resolved r;
    std::string err = stderrOf([&] { resolve("! foo = symbols\n pc105 = pc\n", "pc105", "us", "", "", &r); });
    // The unknown word is reported on standard error, while the complaint about the whole header
    // goes to the log.
    EXPECT_EQ(err, "Unknown component \"foo\" ignored\n");
    EXPECT_TRUE(log.contains("Mapping needs at least one of "));
    // The message must go on to list the accepted words instead of ending after "of ".
    EXPECT_FALSE(log.contains("Mapping needs at least one of \n"));

    log.clear();
    err = stderrOf([&] {
        Resolved r2;
        // Each bad word is reported by itself and in header order: an index out of range (5 and
        // 0), one that is no number, an unknown word, and an index on a word that takes none.
        resolve("! layout[5] layout[04] layout[x] variant[0] models keycodes[1] = symbols\n", "pc105", "us", "",
                "", &r2);
    });
    EXPECT_EQ(err,
              "Unknown component \"layout[5]\" ignored\n"
              "Unknown component \"layout[x]\" ignored\n"
              "Unknown component \"variant[0]\" ignored\n"
              "Unknown component \"models\" ignored\n"
              "Unknown component \"keycodes[1]\" ignored\n");
    // layout[04] is a valid column, so the header is not void and nothing more is said.
    EXPECT_FALSE(log.contains("Mapping needs"));

    log.clear();
    err = stderrOf([&] {
        Resolved r3;
        // keycodes is a known word, so standard error stays empty; it is no column to match on,
        // though, so the header is still void.
        resolve("! keycodes = symbols\n", "pc105", "us", "", "", &r3);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(log.contains("Mapping needs at least one of "));
}

TEST(XkbRules, TableShapeAndLimits) {
    std::string text = "! $g = a b  c\n! $empty =\n! model = symbols\n";
    // 40000 rules exceed the table's limit of 32768. The first ones are kept in file order, so
    // index 32767 holds "m32767" and the last 7232 are dropped.
    for (int i = 0; i < 40000; i++) text += " m" + std::to_string(i) + " = s" + std::to_string(i) + "\n";
    XkbRF_RulesPtr rules = load(text);
    EXPECT_EQ(rules->num_rules, 32768);
    EXPECT_EQ(rules->sz_rules, 32768);
    EXPECT_STREQ(rules->rules[32767].model, "m32767");
    EXPECT_EQ(rules->rules[5].flags, XkbRF_Normal);
    // Mapping headers are numbered from 1, and the two group lines above this one do not count.
    EXPECT_EQ(rules->rules[5].number, 1);
    ASSERT_EQ(rules->num_groups, 1);  // the definition without words is ignored
    EXPECT_EQ(rules->sz_groups, 16);
    EXPECT_STREQ(rules->groups[0].name, "$g");
    ASSERT_EQ(rules->groups[0].number, 3);
    // Group words lie end to end, each with its own terminator: three one-letter words take 6
    // bytes, and the double space adds no empty word. The explicit length is needed because a
    // plain string would stop at the first terminator.
    EXPECT_EQ(std::string(rules->groups[0].words, 6), std::string("a\0b\0c\0", 6));
    XkbRF_Free(rules);

    // Kinds, mapping numbers and header indexes; a line longer than the reader's
    // first buffer.
    const std::string longName(1000, 'k');
    // A value starting with "+" or "|" makes an append rule. A rule under an option column is an
    // option rule, even though its value here has no such prefix.
    rules = load("! model = symbols\n a = +x\n b = y\n! layout[3] variant[2] option = symbols\n l v o = " +
                 longName + "\n! layout = symbols\n c = |z\n");
    ASSERT_EQ(rules->num_rules, 4);
    EXPECT_EQ(rules->rules[0].flags, XkbRF_Append);
    EXPECT_EQ(rules->rules[1].flags, XkbRF_Normal);
    EXPECT_EQ(rules->rules[2].flags, XkbRF_Option);
    EXPECT_EQ(rules->rules[2].number, 2);
    EXPECT_EQ(rules->rules[2].layout_num, 3);
    EXPECT_EQ(rules->rules[2].variant_num, 2);
    // Compares contents, not pointers, because one side is a std::string.
    EXPECT_EQ(rules->rules[2].symbols, longName);
    // A column that the header does not name stays null in the rule.
    EXPECT_EQ(rules->rules[2].model, nullptr);
    EXPECT_EQ(rules->rules[3].flags, XkbRF_Append);
    EXPECT_EQ(rules->rules[3].number, 3);
    XkbRF_Free(rules);

    // Neither line has a usable header: the first precedes any, and "! model" names no component
    // to set.
    rules = load("pc105 = early\n! model\n pc105 = ignored\n");  // no valid header above them
    EXPECT_EQ(rules->num_rules, 0);
    XkbRF_Free(rules);

    EXPECT_FALSE(XkbRF_LoadRules(nullptr, nullptr));
}

TEST(XkbRules, SubstituteVars) {
    // Writable arrays, as the layout and variant entries are not const. Entry 0 holds the value
    // used without an index, entries 1 to 4 the members of a list.
    char l1[] = "us", l2[] = "de", v1[] = "intl", whole[] = "fr", empty[] = "";
    XkbRF_MultiDefsRec defs = {};
    defs.model = "pc105";
    defs.layout[0] = whole;
    defs.layout[1] = l1;
    defs.layout[2] = l2;
    defs.variant[1] = v1;
    defs.variant[2] = empty;
    // A reference is "%", an optional prefix, a letter and an optional index. The prefix is
    // written only along with a value, so "%+l[2]" gives "+de" but "%+v[2]end" gives "end". An
    // opening parenthesis also takes in the closing one, with or without a value.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"pc+%l", "pc+fr"},
        {"%l[1]%+l[2]%_v[1]%-v[1]%|l[2]", "us+de_intl-intl|de"},
        {"%(v[1])x", "(intl)x"},
        {"%(v[2])x", "x"},       // empty: nothing, ")" consumed
        {"%(v[3]))", ")"},       // absent: nothing, one ")" consumed
        {"%+v[2]end", "end"},    // no prefix before an empty value
        {"%m/%(m)", "pc105/(pc105)"},
        {"%l[5]x", "x"},         // index outside 0..4
        {"%l[1234]x", "x"},      // more than three characters: dropped up to "]"
        {"%l[-1]x", "x"},
        {"%l[2", "[2"},          // no "]": "%", prefix and letter dropped
        {"%+l[1", "[1"},
        {"%qz", "z"},            // unknown letter
        {"a%", "a"},
        {"a%+", "a"},
        {"100%%l", "100l"},  // "%%" is a reference with an unknown letter
        {"%l[abc]", "fr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The input is handed over to the function: only the returned pointer is freed here,
        // whether or not it is the same block.
        char* out = XkbRF_SubstituteVars(strdup(c.in), &defs);
        EXPECT_STREQ(out, c.out);
        free(out);
    }
    char* keep = strdup("no-vars");
    // Without a "%" there is nothing to replace, and the very same pointer comes back.
    EXPECT_EQ(XkbRF_SubstituteVars(keep, &defs), keep);
    free(keep);

    // With the model present but empty, %m still inserts it (with its prefix).
    defs.model = "";
    // The empty model counts as present, so the "+" is kept, unlike the empty variant above, which
    // loses its prefix.
    char* out = XkbRF_SubstituteVars(strdup("a%+m"), &defs);
    EXPECT_STREQ(out, "a+");
    free(out);
}

// An append value needs a name to extend, so "+x" on null does nothing. A plain value sets the
// name only while it is null: "base" stays and "other" is ignored. Later "+x" and "|y" are joined
// on with their signs, and the caller frees the result.
TEST(XkbRules, ApplyMerges) {
    char* name = nullptr;
    Apply("+x", &name);
    EXPECT_EQ(name, nullptr);
    Apply(nullptr, &name);
    EXPECT_EQ(name, nullptr);
    Apply("base", &name);
    Apply("other", &name);
    Apply("+x", &name);
    Apply("|y", &name);
    EXPECT_STREQ(name, "base+x|y");
    free(name);
}

}  // namespace
