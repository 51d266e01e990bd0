// The rules resolver against an independent one: the five component names we resolve
// from the system's evdev and base rules files equal those `setxkbmap -print` prints
// for the same request under Xvfb.  Requests are drawn from the rules' .lst files:
// single layouts, layout and variant pairs, option sets (with and without spaces),
// two- to four-layout sets with variants, and models.  CI runs a fixed sample of a
// few hundred requests; QOR_RULES_SWEEP=full runs every layout, model, variant and
// option once besides the mixed sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/xkb/xkb_rules.h"
#include "support/xvfb_server.h"

namespace {

struct Request {
    std::string model, layout, variant, options;
};

struct Names {
    std::string keycodes, types, compat, symbols, geometry;
    bool operator==(const Names&) const = default;
};

std::string show(const Names& n) {
    return "keycodes=" + n.keycodes + " types=" + n.types + " compat=" + n.compat + " symbols=" + n.symbols +
           " geometry=" + n.geometry;
}

std::string show(const Request& r) {
    return "-model '" + r.model + "' -layout '" + r.layout + "' -variant '" + r.variant + "' -option '" + r.options +
           "'";
}

// The entries of a rules .lst file: section name -> (name, layout for variants).
struct Lists {
    std::vector<std::string> models, layouts, options;
    std::vector<std::pair<std::string, std::string>> variants;  // (layout, variant)
};

Lists readLists(const std::string& path) {
    Lists l;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.rfind("! ", 0) == 0) {
            section = line.substr(2);
            continue;
        }
        std::istringstream words(line);
        std::string name, second;
        if (!(words >> name)) continue;
        if (section == "model") l.models.push_back(name);
        if (section == "layout") l.layouts.push_back(name);
        if (section == "option" && name.find(':') != std::string::npos) l.options.push_back(name);
        if (section == "variant" && (words >> second) && second.back() == ':')
            l.variants.emplace_back(second.substr(0, second.size() - 1), name);
    }
    return l;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Pulls the name out of `    xkb_<kind>  { include "<name>"	};`.
Names parsePrint(const std::string& text) {
    Names n;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t q1 = line.find('"'), q2 = line.rfind('"');
        if (q1 == std::string::npos || q2 <= q1) continue;
        const std::string name = line.substr(q1 + 1, q2 - q1 - 1);
        if (line.find("xkb_keycodes") != std::string::npos) n.keycodes = name;
        if (line.find("xkb_types") != std::string::npos) n.types = name;
        if (line.find("xkb_compat") != std::string::npos) n.compat = name;
        if (line.find("xkb_symbols") != std::string::npos) n.symbols = name;
        if (line.find("xkb_geometry") != std::string::npos) n.geometry = name;
    }
    return n;
}

// setxkbmap's answers, several processes at a time (no threads: all of a batch are
// started, then read in turn).
std::vector<Names> oracle(const std::string& display, const std::string& rules, const std::vector<Request>& reqs) {
    std::vector<Names> out(reqs.size());
    const size_t batch = 8;
    for (size_t start = 0; start < reqs.size(); start += batch) {
        std::vector<FILE*> pipes;
        for (size_t i = start; i < std::min(reqs.size(), start + batch); i++) {
            const Request& r = reqs[i];
            const std::string cmd = "setxkbmap -display " + shellQuote(display) + " -print -rules " +
                                    shellQuote(rules) + " -model " + shellQuote(r.model) + " -layout " +
                                    shellQuote(r.layout) + " -variant " + shellQuote(r.variant) +
                                    " -option '' -option " + shellQuote(r.options) + " 2>/dev/null";
            pipes.push_back(popen(cmd.c_str(), "r"));
        }
        for (size_t k = 0; k < pipes.size(); k++) {
            std::string text;
            if (pipes[k]) {
                char buf[4096];
                for (size_t n; (n = fread(buf, 1, sizeof buf, pipes[k])) > 0;) text.append(buf, n);
                pclose(pipes[k]);
            }
            out[start + k] = parsePrint(text);
        }
    }
    return out;
}

std::string str(const char* s) { return s ? s : "(absent)"; }

Names ours(XkbRF_RulesPtr rules, const Request& r) {
    XkbRF_VarDefsRec defs = {r.model.c_str(), r.layout.c_str(), r.variant.c_str(), r.options.c_str()};
    XkbComponentNamesRec names = {};
    XkbRF_GetComponents(rules, &defs, &names);
    Names n{str(names.keycodes), str(names.types), str(names.compat), str(names.symbols), str(names.geometry)};
    free(names.keycodes);
    free(names.types);
    free(names.compat);
    free(names.symbols);
    free(names.geometry);
    return n;
}

std::vector<Request> requests(const Lists& l, bool full) {
    std::mt19937 rng(20260516);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<Request> reqs;
    // Single layouts.
    const size_t nLayouts = full ? l.layouts.size() : 50;
    for (size_t i = 0; i < nLayouts; i++)
        reqs.push_back({"pc105", l.layouts[full ? i : pick(l.layouts.size())], "", ""});
    // Layout and variant pairs: every one, or a sample.
    const size_t nPairs = full ? l.variants.size() : 80;
    for (size_t i = 0; i < nPairs; i++) {
        const auto& v = l.variants[full ? i : pick(l.variants.size())];
        reqs.push_back({"pc105", v.first, v.second, ""});
    }
    // Options: one to three, comma-joined with and without a space.
    if (full)
        for (const std::string& o : l.options) reqs.push_back({"pc105", "us", "", o});
    for (int i = 0; i < (full ? 100 : 60); i++) {
        std::string opts;
        const int count = 1 + static_cast<int>(pick(3));
        for (int k = 0; k < count; k++) {
            if (k) opts += (i % 2) ? ", " : ",";
            opts += l.options[pick(l.options.size())];
        }
        reqs.push_back({"pc105", i % 3 ? "us" : "de,us", "", opts});
    }
    // Two to four layouts with variants (some empty) and an option now and then.
    for (int i = 0; i < (full ? 100 : 50); i++) {
        const int count = 2 + static_cast<int>(pick(3));
        std::string layouts, variants;
        for (int k = 0; k < count; k++) {
            if (k) {
                layouts += ",";
                variants += ",";
            }
            if (pick(2)) {
                const auto& v = l.variants[pick(l.variants.size())];
                layouts += v.first;
                variants += v.second;
            } else {
                layouts += l.layouts[pick(l.layouts.size())];
            }
        }
        reqs.push_back({"pc105", layouts, variants, i % 4 ? "" : "grp:alt_shift_toggle"});
    }
    // Models, with one and with two layouts.
    const size_t nModels = full ? l.models.size() : 30;
    for (size_t i = 0; i < nModels; i++) {
        const std::string& m = l.models[full ? i : pick(l.models.size())];
        reqs.push_back({m, i % 2 ? "us" : "us,ru", i % 2 ? "" : ",phonetic", ""});
    }
    return reqs;
}

class RulesSweep : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb_->start({"-noreset"})) << xvfb_->log();
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    static qortest::XvfbServer* xvfb_;
};
qortest::XvfbServer* RulesSweep::xvfb_ = nullptr;

TEST_P(RulesSweep, NamesEqualSetxkbmap) {
    const std::string rulesName = GetParam();
    const std::string dir = "/usr/share/X11/xkb/rules/";
    const char* mode = getenv("QOR_RULES_SWEEP");
    const bool full = mode && strcmp(mode, "full") == 0;
    const Lists lists = readLists(dir + rulesName + ".lst");
    ASSERT_GT(lists.layouts.size(), 50u);
    ASSERT_GT(lists.variants.size(), 100u);
    ASSERT_GT(lists.options.size(), 50u);
    ASSERT_GT(lists.models.size(), 30u);
    std::vector<Request> reqs = requests(lists, full);
    // The base rules get a smaller share of the CI sample.
    if (!full && rulesName == "base") reqs.resize(reqs.size() / 3);

    FILE* f = fopen((dir + rulesName).c_str(), "r");
    ASSERT_NE(f, nullptr);
    auto* rules = static_cast<XkbRF_RulesPtr>(calloc(1, sizeof(XkbRF_RulesRec)));
    ASSERT_TRUE(XkbRF_LoadRules(f, rules));
    fclose(f);

    const std::vector<Names> expected = oracle(xvfb_->display(), rulesName, reqs);
    size_t failures = 0;
    for (size_t i = 0; i < reqs.size(); i++) {
        ASSERT_FALSE(expected[i].symbols.empty()) << "setxkbmap gave nothing for " << show(reqs[i]);
        const Names got = ours(rules, reqs[i]);
        if (!(got == expected[i]) && failures++ < 10)
            ADD_FAILURE() << show(reqs[i]) << "\n  ours:      " << show(got) << "\n  setxkbmap: " << show(expected[i]);
    }
    XkbRF_Free(rules);
    EXPECT_EQ(failures, 0u) << "of " << reqs.size();
    RecordProperty("cases", static_cast<int>(reqs.size()));
    printf("%s: %zu requests compared\n", rulesName.c_str(), reqs.size());
}

INSTANTIATE_TEST_SUITE_P(Files, RulesSweep, ::testing::Values("evdev", "base"));

}  // namespace
