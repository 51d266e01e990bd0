/*
 * Parses rules files into a table and resolves a requested model, layout, variant and option list
 * into the five component names. Loading passes cleaned lines from GetInputLine to CheckLine,
 * which stores a word group, sets the current column mapping, or adds a rule under that mapping,
 * so a header must precede its data lines. Resolving splits the request, then runs the normal,
 * append and option rules in that order; in each pass exact matches apply at once and wildcard
 * matches wait until the pass ends. Percent references are expanded last. Matching changes flags
 * in the shared table.
 */
#include "input/xkb/xkb_rules.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xserver/include/os.h"

namespace {

// Column kinds of a mapping header, in this order; the first four are match
// columns, the last five component columns.
enum { MODEL, LAYOUT, VARIANT, OPTION, KEYCODES, SYMBOLS, TYPES, COMPAT, GEOMETRY, MAX_WORDS };
// Indexed by the enum above, so both must keep the same order. No name is a prefix of another,
// which lets SetUpRemap stop at the first prefix hit.
const char* const cname[MAX_WORDS] = {"model",   "layout", "variant", "option",  "keycodes",
                                      "symbols", "types",  "compat",  "geometry"};

// Layout and variant indexes a header may name ("layout[n]").
constexpr int kMaxIndex = 4;
// Entries are 16-bit counts: an array doubles up to this many and no further.
constexpr unsigned kMaxEntries = 32768;
// Doubling from 16 lands exactly on kMaxEntries after eleven steps, so a size never overshoots the
// limit or its 16-bit field.
constexpr unsigned kFirstEntries = 16;

}  // namespace

// The line reader's buffer.
typedef struct {
    int line_num;
    int sz_line;
    int num_line;
    char buf[128];
    // Points at `buf` until a line outgrows it, then at heap storage. Because it can point into
    // the struct itself, an InputLine must not be copied.
    char* line;
} InputLine;

// The current mapping header.
typedef struct {
    // Raised for each accepted header and copied into its rules, so that matching can tell which
    // rules share a header. The first accepted header gets 1.
    int number;
    // Zero means no usable header is in force, and CheckLine then drops data lines.
    int num_remap;
    struct {
        int word;
        // The n of "layout[n]" or "variant[n]"; 0 for a column without an index.
        int index;
    } remap[MAX_WORDS];
} RemapSpec;

// The words of one data line by column kind.
typedef struct _FileSpec {
    // These point into the line buffer and last only until the next line is read, so AddRule
    // copies what it keeps.
    char* name[MAX_WORDS];
    struct _FileSpec* pending;
} FileSpec;

namespace {

void InitInputLine(InputLine* line) {
    line->line_num = 1;
    line->num_line = 0;
    line->sz_line = sizeof line->buf;
    line->line = line->buf;
}

// Resetting to the inline buffer afterwards keeps the released pointer from being used or freed
// again.
void FreeInputLine(InputLine* line) {
    if (line->line != line->buf) free(line->line);
    InitInputLine(line);
}

// Appends one character; the storage doubles when full.  False when it cannot grow.
bool AddChar(InputLine* line, int ch) {
    if (line->num_line >= line->sz_line) {
        const int size = line->sz_line * 2;
        char* grown;
        // The inline buffer cannot be handed to realloc, so the first growth (128 to 256)
        // allocates and copies; later ones resize the heap block.
        if (line->line == line->buf) {
            grown = static_cast<char*>(malloc(size));
            if (grown) memcpy(grown, line->buf, line->num_line);
        } else {
            grown = static_cast<char*>(realloc(line->line, size));
        }
        // The old storage and size are still intact here, so the text collected so far survives a
        // failed growth.
        if (!grown) return false;
        line->line = grown;
        line->sz_line = size;
    }
    line->line[line->num_line++] = static_cast<char>(ch);
    return true;
}

// A carriage return counts as blank, so lines ending in CR LF read the same as those ending in LF.
// The newline is absent because GetInputLine handles it first.
bool IsBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r'; }

// Reads the next non-empty line into `line` (terminated), comments removed and white
// space collapsed.  With `checkbang`, a "!" past the start of the line discards what
// was collected and the line starts again after it.  False at the end of the file with
// nothing collected.
bool GetInputLine(FILE* file, InputLine* line, bool checkbang) {
    // Blanks and slashes are held back until the next character decides their fate, so trailing
    // blanks are never stored. For example, "a  /  b // c" yields "a / b".
    bool spacePending = false, slashPending = false, inComment = false;
    // Only the length is reset; storage grown for an earlier line is reused.
    line->num_line = 0;
    // Writes the slash held back while waiting to see whether a comment starts.
    auto flushSlash = [&]() {
        if (!slashPending) return;
        slashPending = false;
        if (spacePending) {
            AddChar(line, ' ');
            spacePending = false;
        }
        AddChar(line, '/');
    };
    for (;;) {
        int ch = getc(file);
        if (ch == EOF) break;
        if (ch == '\n') {
            flushSlash();
            line->line_num++;
            // A line that held nothing but blanks or a comment is passed over, and the state is
            // cleared so its comment does not run into the next line.
            if (line->num_line > 0) break;
            spacePending = inComment = false;
            continue;
        }
        // A backslash is dropped and the character after it goes through the same tests below, so
        // an escaped slash can still start a comment.
        if (ch == '\\') {
            ch = getc(file);
            if (ch == EOF) break;
            if (ch == '\n') {  // a continuation: one space, and the comment ends
                line->line_num++;
                inComment = false;
                ch = ' ';
            }
        }
        // Tested after the backslash step, because a continuation inside a comment has to be seen
        // for it to end the comment.
        if (inComment) continue;
        if (ch == '/') {
            if (slashPending) {
                slashPending = false;
                inComment = true;
            } else {
                slashPending = true;
            }
            continue;
        }
        flushSlash();
        if (IsBlank(ch)) {
            // Blanks before the first stored character are dropped, so a "!" after indentation
            // still lands at position 0, where CheckLine looks for it.
            if (line->num_line > 0) spacePending = true;
            continue;
        }
        if (checkbang && ch == '!' && line->num_line > 0) {
            line->num_line = 0;
            spacePending = false;
            continue;
        }
        if (spacePending) {
            AddChar(line, ' ');
            spacePending = false;
        }
        AddChar(line, ch);
    }
    flushSlash();
    if (line->num_line == 0) return false;
    if (AddChar(line, '\0')) {
        // The terminator is stored but not counted in `num_line`.
        line->num_line--;
    } else {  // a line whose storage could not grow is cut where the storage ends
        line->num_line = line->sz_line - 1;
        line->line[line->num_line] = '\0';
    }
    return true;
}

// Splits `str` in place at single spaces; the next word, or null at the end.
char* NextWord(char** str) {
    char* s = *str;
    // A string that starts with a space gives an empty word, not null, so callers must skip empty
    // words and go on.
    if (!s || !*s) return nullptr;
    char* space = strchr(s, ' ');
    if (space) {
        *space = '\0';
        *str = space + 1;
    } else {
        *str = s + strlen(s);
    }
    return s;
}

// Turns a header into the column list for the data lines after it. "! model layout[2] = symbols"
// gives three columns: MODEL with index 0, LAYOUT with index 2 and SYMBOLS with index 0. The "="
// is skipped wherever it stands, so column kinds alone separate matches from results.
void SetUpRemap(InputLine* line, RemapSpec* remap) {
    // Skips the "!"; the space that usually follows makes the first word empty, which the loop
    // passes over.
    char* str = &line->line[1];
    bool found[MAX_WORDS] = {};
    unsigned layoutSeen = 0, variantSeen = 0;  // bit n: index n already has a column
    remap->num_remap = 0;
    while (char* tok = NextWord(&str)) {
        if (!*tok || strcmp(tok, "=") == 0) continue;
        int kind = -1, index = 0;
        for (int i = 0; i < MAX_WORDS; i++) {
            const size_t len = strlen(cname[i]);
            // Equality over `len` characters also guarantees that `tok[len]` below is within the
            // word or its terminator.
            if (strncmp(cname[i], tok, len) != 0) continue;
            if (tok[len] == '\0') {
                kind = i;
            } else if ((i == LAYOUT || i == VARIANT) && tok[len] == '[') {
                // "[n]" with at most three characters for n, nothing after, 1 <= n <= 4.
                const char* open = &tok[len + 1];
                const char* close = strchr(open, ']');
                if (close && close > open && close - open <= 3 && close[1] == '\0') {
                    char digits[4] = {};
                    memcpy(digits, open, close - open);
                    char* end;
                    const long n = strtol(digits, &end, 10);
                    if (*end == '\0' && n >= 1 && n <= kMaxIndex) {
                        kind = i;
                        index = static_cast<int>(n);
                    }
                }
            }
            // Reached on the first prefix hit, valid or not: "layouts" or "layout[5]" leaves
            // `kind` at -1 and is reported as unknown.
            break;
        }
        if (kind < 0) {
            fprintf(stderr, "Unknown component \"%s\" ignored\n", tok);
            continue;
        }
        if (kind == LAYOUT || kind == VARIANT) {
            unsigned& seen = kind == LAYOUT ? layoutSeen : variantSeen;
            // Plain "layout" uses bit 0 and "layout[1]" bit 1, so these two do not count as
            // duplicates of each other.
            if (seen & (1u << index)) continue;
            seen |= 1u << index;
        }
        // Other kinds may repeat in a header, so without this bound a long header would write past
        // `remap`.
        if (remap->num_remap >= MAX_WORDS) continue;  // at most nine columns
        found[kind] = true;
        remap->remap[remap->num_remap].word = kind;
        remap->remap[remap->num_remap].index = index;
        remap->num_remap++;
    }
    // A header needs a match column and a component column. Otherwise the column count goes to
    // zero, which disables the data lines up to the next accepted header.
    if (!found[MODEL] && !found[LAYOUT] && !found[VARIANT] && !found[OPTION]) {
        ErrorF("Mapping needs at least one of ");
        remap->num_remap = 0;
        return;
    }
    if (!found[KEYCODES] && !found[SYMBOLS] && !found[TYPES] && !found[COMPAT] && !found[GEOMETRY]) {
        remap->num_remap = 0;
        return;
    }
    remap->number++;
}

// A further entry of an array that starts at 16 entries and doubles up to 32768.
// Null when the array is full or cannot grow; a failed growth drops the array.
template <typename T>
T* GrowArray(T** array, uint16_t* size, uint16_t* count) {
    // The returned entry may move when the array next grows, so callers must finish with it before
    // adding another.
    if (*size == 0 || !*array) {
        *array = static_cast<T*>(calloc(kFirstEntries, sizeof(T)));
        *count = 0;
        *size = *array ? kFirstEntries : 0;
        if (!*array) return nullptr;
    } else if (*count >= *size) {
        if (*size >= kMaxEntries) return nullptr;
        const unsigned newSize = *size * 2u;
        T* grown = static_cast<T*>(realloc(*array, newSize * sizeof(T)));
        if (!grown) {
            free(*array);
            *array = nullptr;
            *size = *count = 0;
            return nullptr;
        }
        *array = grown;
        *size = static_cast<uint16_t>(newSize);
    }
    T* entry = &(*array)[(*count)++];
    // Neither realloc nor a reused slot gives zeroed memory, and callers rely on unset fields
    // being null or 0.
    memset(entry, 0, sizeof(T));
    return entry;
}

char* CopyOrNull(const char* s) { return s ? Xstrdup(s) : nullptr; }

// "! $name = word word ..."
void AddGroup(XkbRF_RulesPtr rules, char* text) {
    // "$pc = us de" becomes the name "$pc", the words "us" and "de" stored back to back with their
    // terminators, and a count of 2.
    char* name = text;
    char* rest = strchr(name, ' ');
    if (rest) *rest++ = '\0';
    while (rest && (*rest == '=' || *rest == ' ')) rest++;
    if (!rest || !*rest) return;  // a definition without words
    const size_t len = strlen(rest);
    int words = 1;
    for (size_t i = 0; i < len; i++)
        if (rest[i] == ' ') words++;
    XkbRF_GroupPtr group = GrowArray(&rules->groups, &rules->sz_groups, &rules->num_groups);
    if (!group) return;
    group->name = Xstrdup(name);
    group->words = static_cast<char*>(malloc(len + 1));
    if (!group->name || !group->words) {
        free(group->name);
        free(group->words);
        // Gives the new slot back, so that CheckGroup never meets a group with a null name or word
        // list.
        rules->num_groups--;
        return;
    }
    // Runs through index `len` so that the last word gets its terminator too.
    for (size_t i = 0; i <= len; i++) group->words[i] = rest[i] == ' ' ? '\0' : rest[i];
    group->number = words;
}

void AddRule(XkbRF_RulesPtr rules, const RemapSpec* remap, InputLine* line) {
    FileSpec spec = {};
    char* str = line->line;
    int nread = 0;
    bool append = false;
    while (char* tok = NextWord(&str)) {
        if (!*tok || strcmp(tok, "=") == 0) continue;
        if (nread >= remap->num_remap) break;  // words beyond the columns are ignored
        spec.name[remap->remap[nread].word] = tok;
        if (*tok == '+' || *tok == '|') append = true;
        nread++;
    }
    // A line with fewer words than columns is dropped whole; a partial rule would lack a match
    // condition or a result.
    if (nread < remap->num_remap) return;
    XkbRF_RulePtr rule = GrowArray(&rules->rules, &rules->sz_rules, &rules->num_rules);
    if (!rule) return;
    rule->number = remap->number;
    for (int i = 0; i < remap->num_remap; i++) {
        if (remap->remap[i].word == LAYOUT) rule->layout_num = remap->remap[i].index;
        if (remap->remap[i].word == VARIANT) rule->variant_num = remap->remap[i].index;
    }
    rule->model = CopyOrNull(spec.name[MODEL]);
    rule->layout = CopyOrNull(spec.name[LAYOUT]);
    rule->variant = CopyOrNull(spec.name[VARIANT]);
    rule->option = CopyOrNull(spec.name[OPTION]);
    rule->keycodes = CopyOrNull(spec.name[KEYCODES]);
    rule->symbols = CopyOrNull(spec.name[SYMBOLS]);
    rule->types = CopyOrNull(spec.name[TYPES]);
    rule->compat = CopyOrNull(spec.name[COMPAT]);
    rule->geometry = CopyOrNull(spec.name[GEOMETRY]);
    // Each rule has one kind, and an option column outranks a leading "+" or "|". Under "! model
    // layout = symbols", the line "* us = +us" becomes an append rule.
    rule->flags = rule->option ? XkbRF_Option : append ? XkbRF_Append : XkbRF_Normal;
}

void CheckLine(InputLine* line, RemapSpec* remap, XkbRF_RulesPtr rules) {
    char* text = line->line;
    if (text[0] == '!') {
        // `text[2]` is read only after `text[1]` proved to be a space, so a lone "!" is not read
        // past its terminator.
        if (text[1] == '$' || (text[1] == ' ' && text[2] == '$')) {
            AddGroup(rules, text[1] == '$' ? &text[1] : &text[2]);
            return;
        }
        SetUpRemap(line, remap);
        return;
    }
    if (remap->num_remap == 0) return;
    AddRule(rules, remap, line);
}

// Copies `src` without its spaces; null for null.
char* CopyWithoutSpaces(const char* src) {
    if (!src) return nullptr;
    char* copy = static_cast<char*>(malloc(strlen(src) + 1));
    if (!copy) return nullptr;
    char* out = copy;
    for (; *src; src++)
        if (*src != ' ') *out++ = *src;
    *out = '\0';
    return copy;
}

// Entry 0: the whole string when it has no comma; else entries 1..4: its first items.
void SplitList(const char* src, char* out[5]) {
    for (int i = 0; i < 5; i++) out[i] = nullptr;
    if (!src) return;
    // "us" fills only entry 0, while "us,de" fills entries 1 and 2 and leaves entry 0 null. A
    // plain "layout" column therefore matches single-layout requests only, and "layout[1]" only
    // lists.
    if (!strchr(src, ',')) {
        out[0] = Xstrdup(src);
        return;
    }
    char* copy = CopyWithoutSpaces(src);
    if (!copy) return;
    char* s = copy;
    for (int i = 1; i <= kMaxIndex && s; i++) {
        char* comma = strchr(s, ',');
        if (comma) *comma = '\0';
        out[i] = Xstrdup(s);
        s = comma ? comma + 1 : nullptr;
    }
    free(copy);
}

bool MakeMultiDefs(XkbRF_MultiDefsPtr mdefs, XkbRF_VarDefsPtr defs) {
    memset(mdefs, 0, sizeof *mdefs);
    // Borrowed from the request, which must outlive `mdefs`; FreeMultiDefs leaves it alone.
    mdefs->model = defs->model;
    mdefs->options = CopyWithoutSpaces(defs->options);
    // Tells a failed copy from a request without options. The layout and variant entries are still
    // null here, so the caller can release `mdefs` as usual.
    if (defs->options && !mdefs->options) return false;
    SplitList(defs->layout, mdefs->layout);
    SplitList(defs->variant, mdefs->variant);
    return true;
}

void FreeMultiDefs(XkbRF_MultiDefsPtr mdefs) {
    free(mdefs->options);
    for (int i = 0; i < 5; i++) {
        free(mdefs->layout[i]);
        free(mdefs->variant[i]);
    }
}

// True when `name` equals one whole comma-separated item of `list`.
bool MatchOneOf(const char* name, const char* list) {
    const size_t len = strlen(name);
    for (const char* s = list; s;) {
        const char* comma = strchr(s, ',');
        const size_t itemLen = comma ? static_cast<size_t>(comma - s) : strlen(s);
        // Comparing lengths first keeps "grp" from matching the item "grp:toggle".
        if (itemLen == len && strncmp(s, name, len) == 0) return true;
        s = comma ? comma + 1 : nullptr;
    }
    return false;
}

// True when `value` is one of the words of the first group named `groupName`.
bool CheckGroup(XkbRF_RulesPtr rules, const char* groupName, const char* value) {
    for (int i = 0; i < rules->num_groups; i++) {
        const XkbRF_GroupRec& group = rules->groups[i];
        if (strcmp(group.name, groupName) != 0) continue;
        const char* word = group.words;
        for (int n = 0; n < group.number; n++, word += strlen(word) + 1)
            if (strcmp(word, value) == 0) return true;
        // The first definition of a group name decides; a later one with the same name is not
        // consulted.
        return false;
    }
    return false;
}

enum Match { NoMatch, Exact, Pending };

// One match column against its requested value ("*", a "$group", or a plain value).
Match MatchColumn(XkbRF_RulesPtr rules, const char* ruleValue, const char* requested, Match sofar) {
    // A wildcard turns the result into Pending, and later columns pass `sofar` on, so one "*"
    // defers the whole rule. A group match does not defer it.
    if (strcmp(ruleValue, "*") == 0) return Pending;
    if (ruleValue[0] == '$') return CheckGroup(rules, ruleValue, requested) ? sofar : NoMatch;
    return strcmp(ruleValue, requested) == 0 ? sofar : NoMatch;
}

void ApplyRule(XkbRF_RulePtr rule, XkbComponentNamesPtr names) {
    // Clearing the mark first means a later pending sweep cannot append the same value twice.
    rule->flags &= ~XkbRF_PendingMatch;
    Apply(rule->keycodes, &names->keycodes);
    Apply(rule->symbols, &names->symbols);
    Apply(rule->types, &names->types);
    Apply(rule->compat, &names->compat);
    Apply(rule->geometry, &names->geometry);
}

// Matches one rule: applies it (Exact), marks it pending (Pending), or neither.
Match CheckApplyRule(XkbRF_RulePtr rule, XkbRF_MultiDefsPtr mdefs, XkbComponentNamesPtr names,
                     XkbRF_RulesPtr rules) {
    Match m = Exact;
    if (rule->model) {
        if (!mdefs->model) return NoMatch;
        if ((m = MatchColumn(rules, rule->model, mdefs->model, m)) == NoMatch) return NoMatch;
    }
    if (rule->option) {
        // Options are compared as plain text: "*" and "$group" have no special meaning in this
        // column.
        if (!mdefs->options || !MatchOneOf(rule->option, mdefs->options)) return NoMatch;
    }
    if (rule->layout) {
        const char* value =
            rule->layout_num >= 0 && rule->layout_num <= kMaxIndex ? mdefs->layout[rule->layout_num] : nullptr;
        // An absent or empty item fails even against "*". With layouts "us,,fr", a "layout[2]"
        // column matches nothing.
        if (!value || !*value) return NoMatch;
        if ((m = MatchColumn(rules, rule->layout, value, m)) == NoMatch) return NoMatch;
    }
    if (rule->variant) {
        const char* value = rule->variant_num >= 0 && rule->variant_num <= kMaxIndex
                                ? mdefs->variant[rule->variant_num]
                                : nullptr;
        if (!value || !*value) return NoMatch;
        if ((m = MatchColumn(rules, rule->variant, value, m)) == NoMatch) return NoMatch;
    }
    if (m == Pending) {
        // Deferred so that exact matches found later in the same pass can set the names first;
        // Apply keeps the first plain value.
        rule->flags |= XkbRF_PendingMatch;
    } else {
        ApplyRule(rule, names);
    }
    return m;
}

// Appends `src` to `dst` (released); null when `dst` is null or on failure.
char* Concat(char* dst, const char* src) {
    // An appended value needs a base: without one it is dropped.
    if (!dst) return nullptr;
    const size_t a = strlen(dst), b = strlen(src);
    char* joined = static_cast<char*>(realloc(dst, a + b + 1));
    if (!joined) {
        free(dst);
        return nullptr;
    }
    memcpy(joined + a, src, b + 1);
    return joined;
}

// Writes (when `out` is not null) the expansion of `name` and returns its length.
size_t Expand(const char* name, XkbRF_MultiDefsPtr mdefs, char* out) {
    size_t n = 0;
    auto put = [&](char c) {
        if (out) out[n] = c;
        n++;
    };
    auto puts = [&](const char* s) {
        while (*s) put(*s++);
    };
    const char* s = name;
    while (*s) {
        if (*s != '%') {
            put(*s++);
            continue;
        }
        const char* p = s + 1;
        char pfx = '\0';
        if (*p == '+' || *p == '|' || *p == '_' || *p == '-' || *p == '(') pfx = *p++;
        const char letter = *p;
        if (letter == '\0') break;  // a "%" (and prefix) at the very end is dropped
        p++;
        // Without an index the reference uses entry 0, which is null for a comma list, so "%l"
        // then expands to nothing.
        int ndx = 0;
        if (*p == '[') {
            const char* close = strchr(p + 1, ']');
            if (!close) {  // the reference is dropped; "[" continues as plain text
                s = p;
                continue;
            }
            // The limit of three characters keeps `digits` terminated.
            if (close - (p + 1) > 3) {  // too long an index: dropped up to the "]"
                s = close + 1;
                continue;
            }
            char digits[4] = {};
            memcpy(digits, p + 1, close - (p + 1));
            ndx = atoi(digits);
            p = close + 1;
            if (ndx == -1) {
                s = p;
                continue;
            }
        }
        const char* value = nullptr;
        if (letter == 'm') {
            value = mdefs->model;
        } else if ((letter == 'l' || letter == 'v') && ndx >= 0 && ndx <= kMaxIndex) {
            const char* v = letter == 'l' ? mdefs->layout[ndx] : mdefs->variant[ndx];
            if (v && *v) value = v;
        }
        if (value) {
            if (pfx == '(') {
                put('(');
                puts(value);
                put(')');
            } else {
                if (pfx) put(pfx);
                puts(value);
            }
        }
        // The closing bracket belongs to the reference, so it is consumed even when there was no
        // value to enclose.
        if (pfx == '(' && *p == ')') p++;
        s = p;
    }
    if (out) out[n] = '\0';
    return n;
}

}  // namespace

// Ignored lines do not make loading fail, and the file stays open for the caller to close.
Bool XkbRF_LoadRules(FILE* file, XkbRF_RulesPtr rules) {
    if (!file || !rules) return FALSE;
    InputLine line;
    RemapSpec remap = {};
    InitInputLine(&line);
    while (GetInputLine(file, &line, true)) CheckLine(&line, &remap, rules);
    FreeInputLine(&line);
    return TRUE;
}

// The first plain value wins, while values starting with "+" or "|" accumulate: "pc", "us", "+de"
// in turn give "pc+de".
void Apply(const char* src, char** dst) {
    if (!src) return;
    if (*src == '+' || *src == '|') {
        *dst = Concat(*dst, src);
    } else if (!*dst) {
        *dst = Xstrdup(src);
    }
}

void XkbRF_CheckApplyRules(XkbRF_RulesPtr rules, XkbRF_MultiDefsPtr mdefs, XkbComponentNamesPtr names,
                           unsigned flags) {
    // No rule has this number, since accepted headers count from 1.
    int skip = -1;
    for (int i = 0; i < rules->num_rules; i++) {
        XkbRF_RulePtr rule = &rules->rules[i];
        if ((rule->flags & flags) != flags) continue;
        // Outside the option pass, the first matching line under a header, exact or pending, shuts
        // out the rest, so a specific line must precede a wildcard one. Several options can be
        // requested together, so option rules are not limited this way.
        if ((flags & XkbRF_Option) == 0 && rule->number == skip) continue;
        if (CheckApplyRule(rule, mdefs, names, rules) != NoMatch) skip = rule->number;
    }
}

void XkbRF_ApplyPartialMatches(XkbRF_RulesPtr rules, XkbComponentNamesPtr names) {
    for (int i = 0; i < rules->num_rules; i++)
        if (rules->rules[i].flags & XkbRF_PendingMatch) ApplyRule(&rules->rules[i], names);
}

// The argument must not be used after the call. If the new string cannot be allocated, the old one
// is still released and null is returned.
char* XkbRF_SubstituteVars(char* name, XkbRF_MultiDefsPtr mdefs) {
    if (!name || !strchr(name, '%')) return name;
    const size_t len = Expand(name, mdefs, nullptr);
    char* expanded = static_cast<char*>(malloc(len + 1));
    if (expanded) Expand(name, mdefs, expanded);
    free(name);
    return expanded;
}

Bool XkbRF_GetComponents(XkbRF_RulesPtr rules, XkbRF_VarDefsPtr defs, XkbComponentNamesPtr names) {
    XkbRF_MultiDefsRec mdefs;
    // Old pointers are overwritten without being released, so `names` must not own strings on
    // entry.
    memset(names, 0, sizeof *names);
    if (!MakeMultiDefs(&mdefs, defs)) {
        FreeMultiDefs(&mdefs);
        return FALSE;
    }
    // The marks live in the shared table, so leftovers from a separate matching pass are cleared
    // before they can leak into this request.
    for (int i = 0; i < rules->num_rules; i++) rules->rules[i].flags &= ~XkbRF_PendingMatch;
    // Normal rules run first to supply the bases that append and option rules extend.
    for (unsigned kind : {XkbRF_Normal, XkbRF_Append, XkbRF_Option}) {
        XkbRF_CheckApplyRules(rules, &mdefs, names, kind);
        XkbRF_ApplyPartialMatches(rules, names);
    }
    for (char** n : {&names->keycodes, &names->symbols, &names->types, &names->compat, &names->geometry})
        if (*n) *n = XkbRF_SubstituteVars(*n, &mdefs);
    FreeMultiDefs(&mdefs);
    // On failure some names may still be set, and the caller has to release those as well.
    return names->keycodes && names->symbols && names->types && names->compat && names->geometry;
}

// The table itself is released too, so it must come from malloc or calloc. Columns a rule lacks
// are null, which free accepts.
void XkbRF_Free(XkbRF_RulesPtr rules) {
    if (!rules) return;
    for (int i = 0; i < rules->num_rules; i++) {
        XkbRF_RulePtr r = &rules->rules[i];
        for (char* s : {r->model, r->layout, r->variant, r->option, r->keycodes, r->symbols, r->types, r->compat,
                        r->geometry})
            free(s);
    }
    free(rules->rules);
    for (int i = 0; i < rules->num_groups; i++) {
        free(rules->groups[i].name);
        free(rules->groups[i].words);
    }
    free(rules->groups);
    free(rules);
}
