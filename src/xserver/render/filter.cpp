// Picture filters and transforms: the process-wide list of filter names (a
// name's position is its id), each screen's filters and aliases, the check of
// convolution parameters and the rule that stores or clears a transform.
#include <cstdlib>
#include <cstring>

#include "xserver/include/dix.h"
#include "xserver/include/picturestr.h"

// Maps filter names to small integer ids shared by the process, and gives a screen its own tables
// of filters and aliases expressed in those ids. PictureSetDefaultFilters fills the tables through
// PictureAddFilter and PictureSetFilterAlias, PictureFindFilter turns a name into an id, follows
// aliases and returns the screen's record, and PictureResetFilters frees it all. The screen
// records borrow their name strings from the shared list, so that list has to outlive them.
static char** filterNames;
static int nfilterNames;

// Compares a registered name with the first len bytes of name, ignoring case;
// a NUL inside those bytes ends name early.
static bool filterNameEqual(const char* registered, const char* name, int len) {
    int i = 0;
    for (; i < len && name[i]; i++) {
        if (!registered[i]) return false;
        if (ISOLatin1ToLower(static_cast<unsigned char>(registered[i])) !=
            ISOLatin1ToLower(static_cast<unsigned char>(name[i])))
            return false;
    }
    // The registered name must end here too, or the prefix "near" would match "nearest".
    return registered[i] == '\0';
}

// A negative len means a NUL-terminated name. With makeit unset an unknown name gives -1; with it
// set, the name is copied and appended, and -1 then means out of memory.
int PictureGetFilterId(const char* filter, int len, Bool makeit) {
    if (len < 0) len = int(strlen(filter));
    for (int i = 0; i < nfilterNames; i++) {
        if (filterNameEqual(filterNames[i], filter, len)) return i;
    }
    if (!makeit) return -1;
    char* name = static_cast<char*>(malloc(size_t(len) + 1));
    if (!name) return -1;
    memcpy(name, filter, size_t(len));
    name[len] = '\0';
    // Growing may move the array of pointers but not the strings, so names already borrowed by
    // screen records stay valid.
    char** names = static_cast<char**>(realloc(filterNames, (size_t(nfilterNames) + 1) * sizeof(char*)));
    if (!names) {
        free(name);
        return -1;
    }
    filterNames = names;
    filterNames[nfilterNames] = name;
    return nfilterNames++;
}

// Returns the filter's id, or -1 when memory runs out or the screen already has that filter.
// Growing the array may move it, which invalidates pointers obtained earlier from
// PictureFindFilter.
int PictureAddFilter(ScreenPtr pScreen, const char* filter, PictFilterValidateParamsProcPtr ValidateParams,
                     int width, int height) {
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    const int id = PictureGetFilterId(filter, -1, TRUE);
    if (id < 0) return -1;
    for (int i = 0; i < ps->nfilters; i++) {
        if (ps->filters[i].id == id) return -1;
    }
    PictFilterPtr filters =
        static_cast<PictFilterPtr>(realloc(ps->filters, (size_t(ps->nfilters) + 1) * sizeof(PictFilterRec)));
    if (!filters) return -1;
    ps->filters = filters;
    PictFilterRec& f = ps->filters[ps->nfilters++];
    f.name = filterNames[id];
    f.id = id;
    f.ValidateParams = ValidateParams;
    f.width = width;
    f.height = height;
    return id;
}

// The target must already be a registered name, whereas the alias is registered on demand. Setting
// an existing alias again redirects it instead of adding a second entry.
Bool PictureSetFilterAlias(ScreenPtr pScreen, const char* filter, const char* alias) {
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    const int filter_id = PictureGetFilterId(filter, -1, FALSE);
    const int alias_id = PictureGetFilterId(alias, -1, TRUE);
    if (filter_id < 0 || alias_id < 0) return FALSE;
    for (int i = 0; i < ps->nfilterAliases; i++) {
        if (ps->filterAliases[i].alias_id == alias_id) {
            ps->filterAliases[i].filter_id = filter_id;
            return TRUE;
        }
    }
    PictFilterAliasPtr aliases = static_cast<PictFilterAliasPtr>(
        realloc(ps->filterAliases, (size_t(ps->nfilterAliases) + 1) * sizeof(PictFilterAliasRec)));
    if (!aliases) return FALSE;
    ps->filterAliases = aliases;
    PictFilterAliasRec& a = ps->filterAliases[ps->nfilterAliases++];
    a.alias = filterNames[alias_id];
    a.alias_id = alias_id;
    a.filter_id = filter_id;
    return TRUE;
}

// With the default tables, "good" has id 3, its alias entry turns that into 1, and the filter with
// id 1 is bilinear. Null means an unknown name or one this screen has no filter for.
PictFilterPtr PictureFindFilter(ScreenPtr pScreen, const char* name, int len) {
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    int id = PictureGetFilterId(name, len, FALSE);
    if (id < 0) return nullptr;
    // Aliases may lead to other aliases: restart the scan after each step (the
    // screen set-up makes no cycles).
    for (int i = 0; i < ps->nfilterAliases;) {
        if (ps->filterAliases[i].alias_id == id) {
            id = ps->filterAliases[i].filter_id;
            i = 0;
        } else {
            i++;
        }
    }
    for (int i = 0; i < ps->nfilters; i++) {
        if (ps->filters[i].id == id) return &ps->filters[i];
    }
    return nullptr;
}

// The parameters are width and height in 16.16 fixed point, then the coefficients. A 3 x 3 kernel
// needs 2 + 9 = 11 of them: with 10, 9 > 8 rejects it. Surplus parameters are accepted, and the
// outputs are written only on success.
Bool convolutionFilterValidateParams(ScreenPtr, int, xFixed* params, int nparams, int* width, int* height) {
    if (nparams < 3) return FALSE;
    if ((params[0] & 0xffff) || (params[1] & 0xffff)) return FALSE;
    const int w = params[0] >> 16;
    const int h = params[1] >> 16;
    // Both sides at least 1: two negative sides would otherwise pass with a
    // positive product and reach the drawing code as a footprint.
    if (w < 1 || h < 1) return FALSE;
    if (int64_t(w) * h > int64_t(nparams) - 2) return FALSE;
    *width = w;
    *height = h;
    return TRUE;
}

Bool PictureSetDefaultFilters(ScreenPtr pScreen) {
    static const char* const names[] = {"nearest", "bilinear", "fast", "good", "best", "convolution"};
    if (nfilterNames == 0) {
        for (int i = 0; i < 6; i++) {
            // Ids follow the order of the array, nearest 0 to convolution 5, and any other result
            // counts as failure.
            if (PictureGetFilterId(names[i], -1, TRUE) != i) return FALSE;
        }
    }
    if (PictureAddFilter(pScreen, "nearest", nullptr, 1, 1) < 0) return FALSE;
    if (PictureAddFilter(pScreen, "bilinear", nullptr, 2, 2) < 0) return FALSE;
    if (!PictureSetFilterAlias(pScreen, "nearest", "fast")) return FALSE;
    if (!PictureSetFilterAlias(pScreen, "bilinear", "good")) return FALSE;
    if (!PictureSetFilterAlias(pScreen, "bilinear", "best")) return FALSE;
    if (PictureAddFilter(pScreen, "convolution", convolutionFilterValidateParams, 0, 0) < 0) return FALSE;
    return TRUE;
}

// Reset screen 0 last: it frees the shared names that the records of other screens still point to.
// The count returns to 0, so the next PictureSetDefaultFilters registers the names afresh.
void PictureResetFilters(ScreenPtr pScreen) {
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    free(ps->filters);
    ps->filters = nullptr;
    ps->nfilters = 0;
    free(ps->filterAliases);
    ps->filterAliases = nullptr;
    ps->nfilterAliases = 0;
    if (pScreen->myNum == 0) {
        for (int i = 0; i < nfilterNames; i++) free(filterNames[i]);
        free(filterNames);
        filterNames = nullptr;
        nfilterNames = 0;
    }
}

// Stores a copy of the transform, with identity represented by a null pointer. BadAlloc leaves the
// picture as it was.
int SetPictureTransform(PicturePtr pPicture, PictTransform* transform) {
    if (transform && pixman_transform_is_identity(transform)) transform = nullptr;
    if (transform) {
        if (!pPicture->transform) {
            pPicture->transform = static_cast<PictTransform*>(malloc(sizeof(PictTransform)));
            if (!pPicture->transform) return BadAlloc;
        }
        *pPicture->transform = *transform;
    } else {
        free(pPicture->transform);
        pPicture->transform = nullptr;
    }
    pPicture->serialNumber |= GC_CHANGE_SERIAL_BIT;
    // A picture without a drawable, such as a solid fill or gradient, has no screen to tell.
    if (pPicture->pDrawable) {
        PictureScreenPtr ps = GetPictureScreen(pPicture->pDrawable->pScreen);
        return ps->ChangePictureTransform(pPicture, pPicture->transform);
    }
    return Success;
}
