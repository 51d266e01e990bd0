// The keyboard description: the one in-memory model of a keymap in the embedded X
// server (key codes, key types and levels, symbols, actions and behaviours, modifier
// and virtual-modifier bindings, indicator maps, names, the compatibility map and
// the geometry), the per-keyboard XKB state that hangs it on a device's key class,
// and the keyboard and LED feedback records.  Field order and widths are fixed:
// the loader, the copy and the keymap messages rely on them.
//
// Ownership: a description owns every sub-record, array and string that hangs from
// it (a key type owns its `map`, `preserve` and `level_names`; a geometry owns all
// its arrays and strings).  Sub-records are made and grown through input/xkb/xkb_alloc.h
// or as plain zero-filled allocations of the same records, and released there.
// Per-key arrays are indexed by key code and have `max_key_code` + 1 entries.
#pragma once

#include <cstdint>

#include "input/inputstr.h"
#include "xserver/include/misc.h"

typedef uint8_t KeyCode;  // legal codes 8..255
typedef uint32_t KeySym;

#define XkbMinLegalKeyCode 8
#define XkbMaxLegalKeyCode 255
#define XkbNumVirtualMods 16
#define XkbNumIndicators 32
#define XkbNumKbdGroups 4
#define XkbKeyNameLength 4
#define XkbPerKeyBitArraySize 32
// `device_spec` of the core keyboard.
#define XkbUseCoreKbd 0x0100

// Map component bits.
#define XkbKeyTypesMask (1 << 0)
#define XkbKeySymsMask (1 << 1)
#define XkbModifierMapMask (1 << 2)
#define XkbExplicitComponentsMask (1 << 3)
#define XkbKeyActionsMask (1 << 4)
#define XkbKeyBehaviorsMask (1 << 5)
#define XkbVirtualModsMask (1 << 6)
#define XkbVirtualModMapMask (1 << 7)

// Doodad kinds.
#define XkbOutlineDoodad 1
#define XkbSolidDoodad 2
#define XkbTextDoodad 3
#define XkbIndicatorDoodad 4
#define XkbLogoDoodad 5

// ---- modifiers and controls ----

typedef struct _XkbMods {
    uint8_t mask;       // effective real modifiers: real_mods | what vmods are bound to
    uint8_t real_mods;
    uint16_t vmods;     // bit i = virtual modifier i
} XkbModsRec, *XkbModsPtr;

typedef struct _XkbControls {
    uint8_t mk_dflt_btn;
    uint8_t num_groups;   // 0..4
    uint8_t groups_wrap;
    XkbModsRec internal;
    XkbModsRec ignore_lock;
    uint32_t enabled_ctrls;
    uint16_t repeat_delay;
    uint16_t repeat_interval;
    uint16_t slow_keys_delay;
    uint16_t debounce_delay;
    uint16_t mk_delay;
    uint16_t mk_interval;
    uint16_t mk_time_to_max;
    uint16_t mk_max_speed;
    int16_t mk_curve;
    uint16_t ax_options;
    uint16_t ax_timeout;
    uint16_t axt_opts_mask;
    uint16_t axt_opts_values;
    uint32_t axt_ctrls_mask;
    uint32_t axt_ctrls_values;
    uint8_t per_key_repeat[XkbPerKeyBitArraySize];  // bit per key code: the key repeats
} XkbControlsRec, *XkbControlsPtr;

// ---- actions (8 bytes each; the first byte is always the type, 0 = none) ----

typedef struct _XkbAnyAction {
    uint8_t type;
    uint8_t data[7];
} XkbAnyAction;

typedef struct _XkbModAction {
    uint8_t type, flags, mask, real_mods;
    uint8_t vmods1, vmods2;  // the 16-bit virtual-modifier mask, high byte first
} XkbModAction;

typedef struct _XkbGroupAction {
    uint8_t type, flags;
    int8_t group_XXX;
} XkbGroupAction;

typedef struct _XkbISOAction {
    uint8_t type, flags, mask, real_mods;
    int8_t group_XXX;
    uint8_t affect, vmods1, vmods2;
} XkbISOAction;

typedef struct _XkbPtrAction {
    uint8_t type, flags, high_XXX, low_XXX, high_YYY, low_YYY;
} XkbPtrAction;

typedef struct _XkbPtrBtnAction {
    uint8_t type, flags, count, button;
} XkbPtrBtnAction;

typedef struct _XkbPtrDfltAction {
    uint8_t type, flags, affect;
    int8_t valueXXX;
} XkbPtrDfltAction;

typedef struct _XkbSwitchScreenAction {
    uint8_t type, flags;
    int8_t screenXXX;
} XkbSwitchScreenAction;

typedef struct _XkbCtrlsAction {
    uint8_t type, flags, ctrls3, ctrls2, ctrls1, ctrls0;
} XkbCtrlsAction;

typedef struct _XkbMessageAction {
    uint8_t type, flags;
    uint8_t message[6];
} XkbMessageAction;

typedef struct _XkbRedirectKeyAction {
    uint8_t type, new_key, mods_mask, mods, vmods_mask0, vmods_mask1, vmods0, vmods1;
} XkbRedirectKeyAction;

typedef struct _XkbDeviceBtnAction {
    uint8_t type, flags, count, button, device;
} XkbDeviceBtnAction;

typedef struct _XkbDeviceValuatorAction {
    uint8_t type, device, v1_what, v1_ndx, v1_value, v2_what, v2_ndx, v2_value;
} XkbDeviceValuatorAction;

typedef union _XkbAction {
    XkbAnyAction any;
    XkbModAction mods;
    XkbGroupAction group;
    XkbISOAction iso;
    XkbPtrAction ptr;
    XkbPtrBtnAction btn;
    XkbPtrDfltAction dflt;
    XkbSwitchScreenAction screen;
    XkbCtrlsAction ctrls;
    XkbMessageAction msg;
    XkbRedirectKeyAction redirect;
    XkbDeviceBtnAction devbtn;
    XkbDeviceValuatorAction devval;
    uint8_t type;
} XkbAction;
static_assert(sizeof(XkbAction) == 8, "actions are stored and sent as 8 bytes");

typedef struct _XkbBehavior {
    uint8_t type;
    uint8_t data;
} XkbBehavior;

// ---- server map ----

typedef struct _XkbServerMapRec {
    uint16_t num_acts;       // entries of `acts` in use; entry 0 is the empty action
    uint16_t size_acts;      // entries allocated; those past num_acts are zero
    XkbAction* acts;         // the action table shared by every key
    XkbBehavior* behaviors;  // per key
    uint16_t* key_acts;      // per key: first action in `acts`, 0 = no actions
    uint8_t* explicit_;      // per key: explicit-component bits (`explicit` is a keyword)
    uint8_t vmods[XkbNumVirtualMods];  // real modifiers bound to each virtual modifier
    uint16_t* vmodmap;       // per key: virtual modifiers bound to the key
} XkbServerMapRec, *XkbServerMapPtr;

// ---- client map ----

typedef struct _XkbKTMapEntry {
    Bool active;  // false when it names a virtual modifier bound to nothing
    uint8_t level;
    XkbModsRec mods;
} XkbKTMapEntryRec, *XkbKTMapEntryPtr;

typedef struct _XkbKeyType {
    XkbModsRec mods;
    uint8_t num_levels;
    uint8_t map_count;
    XkbKTMapEntryPtr map;
    XkbModsPtr preserve;  // null or map_count entries parallel to `map`
    Atom name;
    Atom* level_names;    // null or num_levels entries
} XkbKeyTypeRec, *XkbKeyTypePtr;

typedef struct _XkbSymMapRec {
    uint8_t kt_index[XkbNumKbdGroups];
    uint8_t group_info;  // bits 0..3 groups of the key, bits 4..7 out-of-range rule
    uint8_t width;       // symbols per group
    uint16_t offset;     // first symbol in `syms`
} XkbSymMapRec, *XkbSymMapPtr;

typedef struct _XkbClientMapRec {
    uint8_t size_types;
    uint8_t num_types;
    XkbKeyTypePtr types;
    uint16_t size_syms;
    uint16_t num_syms;
    KeySym* syms;              // entry 0 is the empty symbol
    XkbSymMapPtr key_sym_map;  // per key
    uint8_t* modmap;           // per key
} XkbClientMapRec, *XkbClientMapPtr;

// ---- indicators ----

typedef struct _XkbIndicatorMapRec {
    uint8_t flags;
    uint8_t which_groups;
    uint8_t groups;
    uint8_t which_mods;
    XkbModsRec mods;
    uint32_t ctrls;
} XkbIndicatorMapRec, *XkbIndicatorMapPtr;

typedef struct _XkbIndicatorRec {
    unsigned long phys_indicators;
    XkbIndicatorMapRec maps[XkbNumIndicators];
} XkbIndicatorRec, *XkbIndicatorPtr;

// ---- names ----

typedef struct _XkbKeyNameRec {
    char name[XkbKeyNameLength];  // not terminated when all four are used
} XkbKeyNameRec, *XkbKeyNamePtr;

typedef struct _XkbKeyAliasRec {
    char real[XkbKeyNameLength];
    char alias[XkbKeyNameLength];
} XkbKeyAliasRec, *XkbKeyAliasPtr;

typedef struct _XkbNamesRec {
    Atom keycodes;
    Atom geometry;
    Atom symbols;
    Atom types;
    Atom compat;
    Atom vmods[XkbNumVirtualMods];
    Atom indicators[XkbNumIndicators];
    Atom groups[XkbNumKbdGroups];
    XkbKeyNamePtr keys;          // per key
    XkbKeyAliasPtr key_aliases;  // num_key_aliases entries
    Atom* radio_groups;          // num_rg entries
    Atom phys_symbols;
    uint8_t num_keys;
    uint8_t num_key_aliases;
    uint16_t num_rg;
} XkbNamesRec, *XkbNamesPtr;

// ---- compatibility map ----

typedef struct _XkbSymInterpretRec {
    KeySym sym;  // 0 = any symbol
    uint8_t flags;
    uint8_t match;        // operator in bits 0..6; bit 7: level one only
    uint8_t mods;
    uint8_t virtual_mod;  // 255 = none
    XkbAnyAction act;
} XkbSymInterpretRec, *XkbSymInterpretPtr;

typedef struct _XkbCompatMapRec {
    XkbSymInterpretPtr sym_interpret;  // not owned when size_si is 0
    XkbModsRec groups[XkbNumKbdGroups];
    uint16_t num_si;
    uint16_t size_si;
} XkbCompatMapRec, *XkbCompatMapPtr;

// ---- geometry ----

typedef struct _XkbProperty {
    char* name;
    char* value;
} XkbPropertyRec, *XkbPropertyPtr;

typedef struct _XkbColor {
    uint32_t pixel;  // the colour's index
    char* spec;
} XkbColorRec, *XkbColorPtr;

typedef struct _XkbPoint {
    int16_t x, y;
} XkbPointRec, *XkbPointPtr;

typedef struct _XkbBounds {
    int16_t x1, y1, x2, y2;
} XkbBoundsRec, *XkbBoundsPtr;

typedef struct _XkbOutline {
    uint16_t num_points;
    uint16_t sz_points;
    uint16_t corner_radius;
    XkbPointPtr points;
} XkbOutlineRec, *XkbOutlinePtr;

typedef struct _XkbShape {
    Atom name;
    uint16_t num_outlines;
    uint16_t sz_outlines;
    XkbOutlinePtr outlines;
    XkbOutlinePtr approx;   // null or one of the shape's own outlines
    XkbOutlinePtr primary;  // null or one of the shape's own outlines
    XkbBoundsRec bounds;
} XkbShapeRec, *XkbShapePtr;

typedef struct _XkbKey {
    XkbKeyNameRec name;
    int16_t gap;
    uint8_t shape_ndx;
    uint8_t color_ndx;
} XkbKeyRec, *XkbKeyPtr;

typedef struct _XkbRow {
    int16_t top, left;
    uint16_t num_keys;
    uint16_t sz_keys;
    Bool vertical;
    XkbKeyPtr keys;
    XkbBoundsRec bounds;
} XkbRowRec, *XkbRowPtr;

typedef struct _XkbAnyDoodad {
    Atom name;
    uint8_t type, priority;
    int16_t top, left, angle;
} XkbAnyDoodadRec;

typedef struct _XkbShapeDoodad {
    Atom name;
    uint8_t type, priority;
    int16_t top, left, angle;
    uint16_t color_ndx;
    uint16_t shape_ndx;
} XkbShapeDoodadRec;

typedef struct _XkbTextDoodad {
    Atom name;
    uint8_t type, priority;
    int16_t top, left, angle;
    int16_t width, height;
    uint16_t color_ndx;
    char* text;
    char* font;
} XkbTextDoodadRec;

typedef struct _XkbIndicatorDoodad {
    Atom name;
    uint8_t type, priority;
    int16_t top, left, angle;
    uint16_t shape_ndx;
    uint16_t on_color_ndx;
    uint16_t off_color_ndx;
} XkbIndicatorDoodadRec;

typedef struct _XkbLogoDoodad {
    Atom name;
    uint8_t type, priority;
    int16_t top, left, angle;
    uint16_t color_ndx;
    uint16_t shape_ndx;
    char* logo_name;
} XkbLogoDoodadRec;

typedef union _XkbDoodad {
    XkbAnyDoodadRec any;
    XkbShapeDoodadRec shape;
    XkbTextDoodadRec text;
    XkbIndicatorDoodadRec indicator;
    XkbLogoDoodadRec logo;
} XkbDoodadRec, *XkbDoodadPtr;

typedef struct _XkbOverlayKey {
    XkbKeyNameRec over;
    XkbKeyNameRec under;
} XkbOverlayKeyRec, *XkbOverlayKeyPtr;

typedef struct _XkbOverlayRow {
    uint16_t row_under;
    uint16_t num_keys;
    uint16_t sz_keys;
    XkbOverlayKeyPtr keys;
} XkbOverlayRowRec, *XkbOverlayRowPtr;

struct _XkbSection;
typedef struct _XkbOverlay {
    Atom name;
    struct _XkbSection* section_under;  // the owning section
    uint16_t num_rows;
    uint16_t sz_rows;
    XkbOverlayRowPtr rows;
    XkbBoundsPtr bounds;
} XkbOverlayRec, *XkbOverlayPtr;

typedef struct _XkbSection {
    Atom name;
    uint8_t priority;
    int16_t top, left;
    uint16_t width, height;
    int16_t angle;
    uint16_t num_rows;
    uint16_t num_doodads;
    uint16_t num_overlays;
    uint16_t sz_rows;
    uint16_t sz_doodads;
    uint16_t sz_overlays;
    XkbRowPtr rows;
    XkbDoodadPtr doodads;
    XkbBoundsRec bounds;
    XkbOverlayPtr overlays;
} XkbSectionRec, *XkbSectionPtr;

typedef struct _XkbGeometry {
    Atom name;
    uint16_t width_mm, height_mm;
    char* label_font;
    XkbColorPtr label_color;  // into `colors`
    XkbColorPtr base_color;   // into `colors`
    uint16_t sz_properties, sz_colors, sz_shapes, sz_sections, sz_doodads, sz_key_aliases;
    uint16_t num_properties, num_colors, num_shapes, num_sections, num_doodads, num_key_aliases;
    XkbPropertyPtr properties;
    XkbColorPtr colors;
    XkbShapePtr shapes;
    XkbSectionPtr sections;
    XkbDoodadPtr doodads;
    XkbKeyAliasPtr key_aliases;
} XkbGeometryRec, *XkbGeometryPtr;

// ---- the description ----

typedef struct _XkbDesc {
    uint32_t defined;      // bit i = section type i of the compiled keymap was loaded
    uint16_t flags;
    uint16_t device_spec;  // XkbUseCoreKbd for a loaded description
    KeyCode min_key_code;
    KeyCode max_key_code;
    XkbControlsPtr ctrls;
    XkbServerMapPtr server;
    XkbClientMapPtr map;
    XkbIndicatorPtr indicators;
    XkbNamesPtr names;
    XkbCompatMapPtr compat;
    XkbGeometryPtr geom;
} XkbDescRec, *XkbDescPtr;

// ---- the description's accessors (every reader computes these the same way) ----

// The counts of one key's entry, for the readers that walk every key of the map.
inline int XkbSymMapNumGroups(const XkbSymMapRec& sm) { return sm.group_info & 0x0f; }
inline int XkbSymMapNumSyms(const XkbSymMapRec& sm) { return XkbSymMapNumGroups(sm) * sm.width; }

inline int XkbKeyNumGroups(const XkbDescRec* xkb, unsigned key) {
    return XkbSymMapNumGroups(xkb->map->key_sym_map[key]);
}
inline int XkbKeyGroupsWidth(const XkbDescRec* xkb, unsigned key) {
    return xkb->map->key_sym_map[key].width;
}
// Symbols a key owns: width x groups (none with 0 groups).
inline int XkbKeyNumSyms(const XkbDescRec* xkb, unsigned key) {
    return XkbSymMapNumSyms(xkb->map->key_sym_map[key]);
}
inline KeySym* XkbKeySymsPtr(const XkbDescRec* xkb, unsigned key) {
    return &xkb->map->syms[xkb->map->key_sym_map[key].offset];
}
inline KeySym XkbKeySym(const XkbDescRec* xkb, unsigned key, int group, int level) {
    return XkbKeySymsPtr(xkb, key)[group * XkbKeyGroupsWidth(xkb, key) + level];
}
inline XkbKeyTypePtr XkbKeyKeyType(const XkbDescRec* xkb, unsigned key, int group) {
    return &xkb->map->types[xkb->map->key_sym_map[key].kt_index[group & 0x3]];
}
inline bool XkbKeyHasActions(const XkbDescRec* xkb, unsigned key) {
    return xkb->server && xkb->server->key_acts && xkb->server->key_acts[key] != 0;
}
// Actions a key owns: width x groups when it has actions, else none.
inline int XkbKeyNumActions(const XkbDescRec* xkb, unsigned key) {
    return XkbKeyHasActions(xkb, key) ? XkbKeyNumSyms(xkb, key) : 0;
}
// The key's first action, or null when it has none.
inline XkbAction* XkbKeyActionsPtr(const XkbDescRec* xkb, unsigned key) {
    return XkbKeyHasActions(xkb, key) ? &xkb->server->acts[xkb->server->key_acts[key]] : nullptr;
}
inline bool XkbKeycodeInRange(const XkbDescRec* xkb, unsigned key) {
    return key >= xkb->min_key_code && key <= xkb->max_key_code;
}
inline int XkbNumKeys(const XkbDescRec* xkb) {
    return xkb->max_key_code - xkb->min_key_code + 1;
}
// A usable key code range: both ends legal codes and in order.
inline bool XkbKeyRangeLegal(const XkbDescRec* xkb) {
    return xkb->min_key_code >= XkbMinLegalKeyCode && xkb->max_key_code >= XkbMinLegalKeyCode &&
           xkb->max_key_code >= xkb->min_key_code;
}

// ---- feedbacks and the per-keyboard XKB state ----

typedef struct _XkbSrvLedInfo XkbSrvLedInfoRec, *XkbSrvLedInfoPtr;
typedef struct _XkbSrvInfo XkbSrvInfoRec, *XkbSrvInfoPtr;

// Keyboard control values of a keyboard feedback.
typedef struct {
    int click;
    int bell;
    int bell_pitch;
    int bell_duration;
    Bool autoRepeat;
    uint8_t autoRepeats[XkbPerKeyBitArraySize];  // bit per key code: the key repeats
    uint32_t leds;                                // LED values
    uint8_t id;
} KeybdCtrl;

// LED control values of an LED feedback.
typedef struct {
    uint32_t led_values;
    uint32_t led_mask;  // LEDs that exist
    uint8_t id;
} LedCtrl;

typedef void (*KbdCtrlProcPtr)(DeviceIntPtr device, KeybdCtrl* ctrl);
typedef void (*LedCtrlProcPtr)(DeviceIntPtr device, LedCtrl* ctrl);

struct _KbdFeedbackClassRec {
    KbdCtrlProcPtr CtrlProc;
    KeybdCtrl ctrl;
    struct _KbdFeedbackClassRec* next;
    XkbSrvLedInfoPtr xkb_sli;  // owned by the feedback
};
typedef struct _KbdFeedbackClassRec KbdFeedbackClassRec;

struct _LedFeedbackClassRec {
    LedCtrlProcPtr CtrlProc;
    LedCtrl ctrl;
    struct _LedFeedbackClassRec* next;
    XkbSrvLedInfoPtr xkb_sli;  // owned by the feedback
};
typedef struct _LedFeedbackClassRec LedFeedbackClassRec;

// Asks whether a key repeats now.
typedef Bool (*XkbCheckRepeatPtr)(DeviceIntPtr device, XkbSrvInfoPtr xkbi, unsigned key);

struct _XkbSrvInfo {
    XkbDescPtr desc;
    KbdCtrlProcPtr kbdProc;       // the device's own keyboard control procedure
    XkbCheckRepeatPtr checkRepeat;
    double mouseKeysCurve;        // mouse-keys acceleration curve factors
    double mouseKeysCurveFactor;
};

struct _KeyClassRec {
    int sourceid;  // id of the device that owns the class
    XkbSrvInfoPtr xkbInfo;
};
typedef struct _KeyClassRec KeyClassRec;

// Ties a keyboard or LED feedback to the description's indicator maps and names,
// and summarises which parts of the keyboard state the indicators depend on.
#define XkbSLI_IsDefault (1 << 0)  // the device's default keyboard feedback
#define XkbSLI_HasOwnState (1 << 1)  // the device has XKB state of its own
#define KbdFeedbackClass 0
#define LedFeedbackClass 4

struct _XkbSrvLedInfo {
    uint16_t flags;
    uint16_t class_;  // feedback class (`class` is a keyword)
    uint16_t id;
    void* fb;         // the KbdFeedbackClassRec or LedFeedbackClassRec it belongs to
    uint32_t physIndicators;
    uint32_t autoState;
    uint32_t explicitState;
    uint32_t effectiveState;
    uint32_t mapsPresent;
    uint32_t namesPresent;
    XkbIndicatorMapPtr maps;  // 32 maps (the description's) or null
    Atom* names;              // 32 names (the description's) or null
    uint32_t usesBase;
    uint32_t usesLatched;
    uint32_t usesLocked;
    uint32_t usesEffective;
    uint32_t usesCompat;
    uint32_t usesControls;
    uint32_t usedComponents;
};
