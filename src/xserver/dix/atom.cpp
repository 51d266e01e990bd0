// The atom table: a binary tree ordered by a fingerprint of the name, and an array
// from atom to node.  Atoms 1 to 142 are made at every server generation in a fixed
// order; the protocol handlers and the window-manager glue use their numbers as
// constants.
#include <cstdlib>
#include <cstring>

#include "xserver/include/atom.h"
#include "xserver/include/os.h"

namespace {

// A node is reached in two ways: down the tree, ordered by fingerPrint and, between equal prints,
// by the string itself, and through nodeTable at index a. Nodes with a up to PREDEFINED_ATOM_COUNT
// live in predefinedNodes and borrow their string; later ones own both the node block and the
// string copy.
typedef struct _Node {
    struct _Node* left;
    struct _Node* right;
    Atom a;
    unsigned int fingerPrint;
    const char* string;
} NodeRec, *NodePtr;

// 1 .. 68: the X11 core protocol's predefined atoms in its order; 69 .. 142: the
// names the session and the window-manager glue use.
const char* const kPredefined[PREDEFINED_ATOM_COUNT] = {
    "PRIMARY", "SECONDARY", "ARC", "ATOM", "BITMAP", "CARDINAL", "COLORMAP", "CURSOR", "CUT_BUFFER0",
    "CUT_BUFFER1", "CUT_BUFFER2", "CUT_BUFFER3", "CUT_BUFFER4", "CUT_BUFFER5", "CUT_BUFFER6", "CUT_BUFFER7",
    "DRAWABLE", "FONT", "INTEGER", "PIXMAP", "POINT", "RECTANGLE", "RESOURCE_MANAGER", "RGB_COLOR_MAP",
    "RGB_BEST_MAP", "RGB_BLUE_MAP", "RGB_DEFAULT_MAP", "RGB_GRAY_MAP", "RGB_GREEN_MAP", "RGB_RED_MAP",
    "STRING", "VISUALID", "WINDOW", "WM_COMMAND", "WM_HINTS", "WM_CLIENT_MACHINE", "WM_ICON_NAME",
    "WM_ICON_SIZE", "WM_NAME", "WM_NORMAL_HINTS", "WM_SIZE_HINTS", "WM_ZOOM_HINTS", "MIN_SPACE", "NORM_SPACE",
    "MAX_SPACE", "END_SPACE", "SUPERSCRIPT_X", "SUPERSCRIPT_Y", "SUBSCRIPT_X", "SUBSCRIPT_Y",
    "UNDERLINE_POSITION", "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT", "ITALIC_ANGLE",
    "X_HEIGHT", "QUAD_WIDTH", "WEIGHT", "POINT_SIZE", "RESOLUTION", "COPYRIGHT", "NOTICE", "FONT_NAME",
    "FAMILY_NAME", "FULL_NAME", "CAP_HEIGHT", "WM_CLASS", "WM_TRANSIENT_FOR", "_MOTIF_WM_HINTS",
    "KPZ_BACKDROP", "_MOTIF_WM_INFO", "_KPZ_WM_TOPMOST", "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS", "WM_COLORMAP_WINDOWS", "TEXT", "_NET_CURRENT_DESKTOP", "_NET_WORKAREA",
    "_NET_FRAME_EXTENTS", "_WIN_STATE", "_WIN_WORKSPACE", "_WIN_WS_UNMAPPED", "_NET_WM_ICON",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
    "_NET_WM_STATE_MODAL", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_SHADED", "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW", "_NET_WM_STATE_DEMANDS_ATTENTION", "_NET_WM_NAME", "_NET_WM_VISIBLE_NAME",
    "_NET_WM_ICON_NAME", "_NET_WM_VISIBLE_ICON_NAME", "_NET_WM_STATE_FOCUSED", "_NET_WM_DESKTOP",
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_SHADE", "_NET_WM_ACTION_STICK", "_NET_WM_ACTION_MAXIMIZE_HORZ",
    "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_CHANGE_DESKTOP",
    "_NET_WM_ACTION_CLOSE", "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL", "_NET_WM_ICON_GEOMETRY", "_NET_WM_PID",
    "_NET_WM_USER_TIME", "_NET_WM_PING", "_NET_WM_SYNC_REQUEST", "DT_WORKSPACE_PRESENCE", "XKLAVIER_STATE",
    "COMPOUND_TEXT", "UTF8_STRING", "NET_WM_STATE_FULLSCREEN_MONITORS", "XDND_DATA_TYPES", "XDND_ACTION",
    "WM_CHANGE_STATE", "KPZ_FLUSH_FREEZE", "KPZ_SUSPEND_RESUME", "KPZ_QORRDP_SIGNAL",
};

// The highest number handed out, 0 for an empty table. While the predefined atoms are being made
// it is also the next free index in predefinedNodes.
Atom lastAtom = 0;
NodePtr atomRoot = nullptr;
// The nodes of the predefined atoms, made again at every generation: kept here
// instead of allocated one by one.
NodeRec predefinedNodes[PREDEFINED_ATOM_COUNT];
// Slots allocated in nodeTable, not atoms in use; slot 0 belongs to no atom.
unsigned long tableLength = 0;
NodePtr* nodeTable = nullptr;

// Children go first, because their links are read from the node about to be freed. The test for a
// predefined node also has to follow the recursion: such a node may have allocated nodes below it.
// The tree is never rebalanced, so the recursion can go as deep as its longest branch.
void FreeAtom(NodePtr patom) {
    if (!patom) return;
    FreeAtom(patom->left);
    FreeAtom(patom->right);
    if (patom->a <= PREDEFINED_ATOM_COUNT) return;  // a node of predefinedNodes
    free(const_cast<char*>(patom->string));
    free(patom);
}

}  // namespace

// Finds the name or, when makeit is set, adds it; an unknown name gives 0 otherwise. Each
// allocation is made before the new node is linked, so a BAD_RESOURCE return leaves the tree, the
// table and the numbering as they were.
Atom MakeAtom(const char* string, unsigned len, Bool makeit) {
    unsigned int fp = 0;
    // Bytes are mixed in pairs from both ends towards the middle, and an odd length takes its
    // middle byte twice. "ARC" runs twice: 65 * 27 + 67 = 1822, then (1822 * 27 + 82) * 27 + 82 =
    // 1330534.
    for (unsigned i = 0; i < (len + 1) / 2; i++) {
        fp = fp * 27 + static_cast<unsigned int>(static_cast<signed char>(string[i]));
        fp = fp * 27 + static_cast<unsigned int>(static_cast<signed char>(string[len - 1 - i]));
    }
    // np points at the link followed last, so when the search ends on a null link that link is
    // exactly where the new node must hang.
    NodePtr* np = &atomRoot;
    while (*np) {
        if (fp < (*np)->fingerPrint) {
            np = &(*np)->left;
        } else if (fp > (*np)->fingerPrint) {
            np = &(*np)->right;
        } else {
            // strncmp stops at len, so a node name that merely begins with the wanted one also
            // compares equal; the strlen test sends that case left instead of taking it for a
            // match.
            const int comp = strncmp(string, (*np)->string, len);
            if (comp < 0 || (comp == 0 && len < strlen((*np)->string)))
                np = &(*np)->left;
            else if (comp > 0)
                np = &(*np)->right;
            else
                return (*np)->a;
        }
    }
    if (!makeit) return 0;
    const bool predefined = lastAtom < PREDEFINED_ATOM_COUNT;
    NodePtr nd = predefined ? &predefinedNodes[lastAtom] : static_cast<NodePtr>(malloc(sizeof(NodeRec)));
    if (!nd) return BAD_RESOURCE;
    if (predefined) {
        nd->string = string;  // a predefined name: the caller's constant text
    } else {
        // Widening len before the addition keeps the room for the terminator from wrapping to zero
        // in 32 bits.
        char* copy = static_cast<char*>(malloc(size_t(len) + 1));
        if (!copy) {
            free(nd);
            return BAD_RESOURCE;
        }
        memcpy(copy, string, len);
        copy[len] = '\0';
        nd->string = copy;
    }
    // The slot to be written is lastAtom + 1. With 256 slots the last index is 255, so making atom
    // 256 doubles the table to 512 first.
    if (lastAtom + 1 >= tableLength) {
        NodePtr* table = static_cast<NodePtr*>(xreallocarray(nodeTable, tableLength * 2, sizeof(NodePtr)));
        if (!table) {
            if (!predefined) {
                free(const_cast<char*>(nd->string));
                free(nd);
            }
            return BAD_RESOURCE;
        }
        tableLength *= 2;
        nodeTable = table;
    }
    *np = nd;
    nd->left = nd->right = nullptr;
    nd->fingerPrint = fp;
    // The number is taken only here, after the last possible failure, so the numbers stay without
    // gaps.
    nd->a = ++lastAtom;
    nodeTable[lastAtom] = nd;
    return nd->a;
}

// The returned text belongs to the table and, for atoms made later than the predefined ones, is
// gone after FreeAllAtoms.
const char* NameForAtom(Atom atom) {
    // Slots above lastAtom are not initialised, hence the bound by lastAtom and not by
    // tableLength. Atom 0 passes it and finds the null in slot 0.
    if (atom > lastAtom || !nodeTable) return nullptr;
    NodePtr node = nodeTable[atom];
    return node ? node->string : nullptr;
}

void AtomError(void) { FatalError("initializing atoms"); }

// Setting lastAtom back to 0 is what makes the next MakeAtom calls fill predefinedNodes again from
// its start.
void FreeAllAtoms(void) {
    FreeAtom(atomRoot);
    atomRoot = nullptr;
    free(nodeTable);
    nodeTable = nullptr;
    tableLength = 0;
    lastAtom = 0;
}

void InitAtoms(void) {
    FreeAllAtoms();
    tableLength = 256;  // room for the predefined atoms and the first few made later
    nodeTable = static_cast<NodePtr*>(malloc(tableLength * sizeof(NodePtr)));
    if (!nodeTable) AtomError();
    nodeTable[0] = nullptr;
    for (Atom i = 0; i < PREDEFINED_ATOM_COUNT; i++) {
        const char* name = kPredefined[i];
        // Atoms count from 1 and i from 0. A name listed twice would return its earlier number
        // here and stop the server, instead of shifting the constants after it.
        if (MakeAtom(name, unsigned(strlen(name)), TRUE) != i + 1) AtomError();
    }
    if (lastAtom != PREDEFINED_ATOM_COUNT) AtomError();
}
