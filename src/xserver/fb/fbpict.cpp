// Pictures as pixman images, the framebuffer's composite, and glyph drawing through
// the process-wide pixman glyph cache.
#include "xserver/fb/fbpict.h"

#include <algorithm>
#include <cstdlib>

#include "xserver/fb/fb.h"
#include "xserver/include/os.h"

// createSourceImage passes the server's stops and points to pixman by cast, without converting
// them; a difference in size must stop the build.
static_assert(sizeof(PictGradientStop) == sizeof(pixman_gradient_stop_t), "gradient stops are pixman's");
static_assert(sizeof(xPointFixed) == sizeof(pixman_point_fixed_t), "fixed points are pixman's");

namespace {

// Pixels of drawable pictures belong to their pixmaps: nothing to release with the
// image.
void noDestroy(pixman_image_t*, void*) {}

// The clip region set on the image in the image's coordinates, then put back.
void setImageClip(pixman_image_t* image, RegionPtr region, int dx, int dy) {
    // The caller's own region is shifted for a moment. pixman copies it, so shifting it back does
    // not affect the image, but nothing else may read the region in between.
    if (dx || dy) RegionTranslate(region, dx, dy);
    pixman_image_set_clip_region(image, region);
    if (dx || dy) RegionTranslate(region, -dx, -dy);
}

// Wraps the pixmap's memory without copying, so the pixmap must outlive the image. The offsets
// returned take a position relative to the drawable to a pixel of the pixmap.
pixman_image_t* createBitsPicture(PicturePtr pict, Bool has_clip, int* xoff, int* yoff) {
    int pixoffx, pixoffy;
    PixmapPtr pixmap = fbGetDrawablePixmap(pict->pDrawable, pixoffx, pixoffy);
    // A pixmap is its own pixel storage, so there is no screen offset to apply.
    if (pict->pDrawable->type == DRAWABLE_PIXMAP) pixoffx = pixoffy = 0;
    pixman_image_t* image = pixman_image_create_bits(
        pixman_format_code_t(pict->format), pixmap->drawable.width, pixmap->drawable.height,
        static_cast<uint32_t*>(pixmap->devPrivate), pixmap->devKind & ~3);
    if (!image) return nullptr;
    // A destination (has_clip) takes the composite clip, a source takes the client clip, if it has
    // one.
    if (has_clip && pict->pCompositeClip) {
        // Screen coordinates to the pixmap's pixels.
        if (pict->clientClip) pixman_image_set_has_client_clip(image, TRUE);
        setImageClip(image, pict->pCompositeClip, pixoffx, pixoffy);
    } else if (!has_clip && pict->clientClip) {
        // Picture coordinates relative to the clip origin to the pixmap's pixels.
        pixman_image_set_has_client_clip(image, TRUE);
        // For a window at x = 100 whose pixmap offset is -100, a clip origin of 5 shifts the
        // region by 5.
        setImageClip(image, pict->clientClip, pict->pDrawable->x + pict->clipOrigin.x + pixoffx,
                     pict->pDrawable->y + pict->clipOrigin.y + pixoffy);
    }
    // Indexed formats store palette indices, which pixman can turn into colours only through this
    // table.
    if (pict->pFormat && pict->pFormat->type == PictTypeIndexed && pict->pFormat->index.devPrivate)
        pixman_image_set_indexed(image, static_cast<const pixman_indexed_t*>(pict->pFormat->index.devPrivate));
    *xoff = pixoffx + pict->pDrawable->x;
    *yoff = pixoffy + pict->pDrawable->y;
    // A window at screen x = 100 with a pixmap offset of -90 returns *xoff = 10.
    return image;
}

// Builds images for pictures that have no drawable. The offsets stay at the zeros imageFromPict
// has set.
pixman_image_t* createSourceImage(PicturePtr pict) {
    SourcePictPtr sp = pict->pSourcePict;
    if (!sp) return nullptr;
    auto stops = [](const PictGradient& g) { return reinterpret_cast<const pixman_gradient_stop_t*>(g.stops); };
    auto point = [](const xPointFixed& p) { return reinterpret_cast<const pixman_point_fixed_t*>(&p); };
    switch (sp->type) {
        case SourcePictTypeSolidFill: {
            const CARD32 c = sp->solidFill.color;
            pixman_color_t color;
            // Multiplying by 257 repeats the byte, so the full range is kept: 0x80 becomes 0x8080
            // and 0xff becomes 0xffff.
            color.alpha = uint16_t(((c >> 24) & 0xff) * 257);
            color.red = uint16_t(((c >> 16) & 0xff) * 257);
            color.green = uint16_t(((c >> 8) & 0xff) * 257);
            color.blue = uint16_t((c & 0xff) * 257);
            return pixman_image_create_solid_fill(&color);
        }
        case SourcePictTypeLinear:
            return pixman_image_create_linear_gradient(point(sp->linear.p1), point(sp->linear.p2),
                                                       stops(sp->gradient), sp->gradient.nstops);
        case SourcePictTypeRadial: {
            // The server's circle holds centre and radius together, while pixman wants them apart,
            // so the centres are copied out.
            const pixman_point_fixed_t inner = {sp->radial.c1.x, sp->radial.c1.y};
            const pixman_point_fixed_t outer = {sp->radial.c2.x, sp->radial.c2.y};
            return pixman_image_create_radial_gradient(&inner, &outer, sp->radial.c1.radius, sp->radial.c2.radius,
                                                       stops(sp->gradient), sp->gradient.nstops);
        }
        case SourcePictTypeConical:
            return pixman_image_create_conical_gradient(point(sp->conical.center), sp->conical.angle,
                                                        stops(sp->gradient), sp->gradient.nstops);
        default: return nullptr;
    }
}

// Makes the image and then sets its attributes. is_alpha_map limits the recursion to one level: an
// alpha map's own alpha map is ignored, so pictures that refer to each other cannot loop.
pixman_image_t* imageFromPict(PicturePtr pict, Bool has_clip, int* xoff, int* yoff, bool is_alpha_map) {
    *xoff = *yoff = 0;
    // An absent picture gives null with zero offsets, which lets fbComposite pass a missing mask
    // straight through.
    if (!pict) return nullptr;
    pixman_image_t* image = pict->pDrawable ? createBitsPicture(pict, has_clip, xoff, yoff) : createSourceImage(pict);
    if (!image) return nullptr;

    if (pict->transform) {
        if (has_clip) {
            pixman_image_set_transform(image, pict->transform);
        } else {
            // Positions inside a source are taken through the transform: fold the
            // offset into it.
            pixman_transform_t adjusted = *pict->transform;
            // The translation is applied after the transform. With a scale of 2 and an offset of
            // 10, pixel 3 maps to 3 * 2 + 10 = 16; adding the offset to the position beforehand
            // would give 26. The copy leaves the picture's own transform unchanged.
            pixman_transform_translate(&adjusted, nullptr, pixman_int_to_fixed(*xoff), pixman_int_to_fixed(*yoff));
            pixman_image_set_transform(image, &adjusted);
            *xoff = *yoff = 0;
        }
    }

    static const pixman_repeat_t repeats[4] = {PIXMAN_REPEAT_NONE, PIXMAN_REPEAT_NORMAL, PIXMAN_REPEAT_PAD,
                                               PIXMAN_REPEAT_REFLECT};
    // The mask keeps the index inside the four entries.
    pixman_image_set_repeat(image, repeats[pict->repeatType & 3]);

    if (!is_alpha_map && pict->alphaMap) {
        int ax, ay;
        pixman_image_t* alpha = imageFromPict(pict->alphaMap, FALSE, &ax, &ay, true);
        if (alpha) pixman_image_set_alpha_map(image, alpha, int16_t(pict->alphaOrigin.x), int16_t(pict->alphaOrigin.y));
        // The image holds its own reference to the alpha map, so ours is dropped at once; a null
        // alpha is ignored.
        free_pixman_pict(pict->alphaMap, alpha);
    }

    pixman_image_set_component_alpha(image, pict->componentAlpha);

    pixman_filter_t filter;
    // Filter ids not listed fall back to nearest.
    switch (pict->filter) {
        case PictFilterBilinearId:
        case PictFilterGoodId: filter = PIXMAN_FILTER_BILINEAR; break;
        case PictFilterConvolutionId: filter = PIXMAN_FILTER_CONVOLUTION; break;
        default: filter = PIXMAN_FILTER_NEAREST; break;
    }
    pixman_image_set_filter(image, filter, pict->filter_params, pict->filter_nparams);

    if (pict->pDrawable) pixman_image_set_destroy_function(image, noDestroy, nullptr);
    // pixman applies a source's clip only when this is set and the clip is marked as a client
    // clip, which createBitsPicture does.
    pixman_image_set_source_clipping(image, TRUE);
    return image;
}

constexpr int kStackGlyphs = 512;

}  // namespace

pixman_image_t* image_from_pict(PicturePtr pict, Bool has_clip, int* xoff, int* yoff) {
    return imageFromPict(pict, has_clip, xoff, yoff, false);
}

void free_pixman_pict(PicturePtr, pixman_image_t* image) {
    // Drops one reference; the image goes with the last one, while the pixels of a drawable
    // picture stay with the pixmap.
    if (image) pixman_image_unref(image);
}

void fbComposite(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc, INT16 xMask,
                 INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height) {
    if (!PictOpValid(op)) return;
    // Validation comes before the images are used, so that pending changes to the source pixels
    // are in place when pixman reads them.
    miCompositeSourceValidate(pSrc);
    if (pMask) miCompositeSourceValidate(pMask);
    int sx, sy, mx, my, dx, dy;
    pixman_image_t* src = image_from_pict(pSrc, FALSE, &sx, &sy);
    pixman_image_t* mask = image_from_pict(pMask, FALSE, &mx, &my);
    pixman_image_t* dst = image_from_pict(pDst, TRUE, &dx, &dy);
    // A null mask image is acceptable only if no mask was asked for; a mask that could not be made
    // must not turn into an unmasked composite.
    if (src && dst && (!pMask || mask)) {
        // The protocol's 16-bit coordinates.
        pixman_image_composite32(pixman_op_t(op), src, mask, dst, int16_t(xSrc + sx), int16_t(ySrc + sy),
                                 int16_t(xMask + mx), int16_t(yMask + my), int16_t(xDst + dx), int16_t(yDst + dy),
                                 width, height);
    }
    // All three are released on every path, including those where some are null.
    free_pixman_pict(pSrc, src);
    free_pixman_pict(pMask, mask);
    free_pixman_pict(pDst, dst);
}

// The cache is keyed by the glyph's address. An entry left behind could be found by a later glyph
// allocated at the same address and draw the wrong shape.
void fbUnrealizeGlyph(ScreenPtr, GlyphPtr glyph) {
    if (glyphCache) pixman_glyph_cache_remove(glyphCache, glyph, nullptr);
}

void fbGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
              int nlist, GlyphListPtr list, GlyphPtr* glyphs) {
    if (nlist <= 0 || !PictOpValid(op)) return;
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    // The first list's offset is the starting pen position, and the source origin is aligned with
    // it below.
    const int xDst = list->xOff, yDst = list->yOff;
    miCompositeSourceValidate(pSrc);

    int n = 0;
    for (int i = 0; i < nlist; i++) n += list[i].len;
    if (!glyphCache) glyphCache = pixman_glyph_cache_create();
    if (!glyphCache) return;
    // While the cache is frozen no entry is evicted, so the pointers collected in pglyphs stay
    // valid; pixman also accepts insertions only in this state. From here on the code must reach
    // the thaw, so failures set ok instead of returning.
    pixman_glyph_cache_freeze(glyphCache);

    pixman_glyph_t stackGlyphs[kStackGlyphs];
    pixman_glyph_t* pglyphs = stackGlyphs;
    pixman_image_t* srcImage = nullptr;
    pixman_image_t* dstImage = nullptr;
    int placed = 0;
    int x = 0, y = 0;
    int srcXoff, srcYoff, dstXoff, dstYoff;
    bool ok = true;
    // Up to 512 glyphs need no allocation. If the larger array cannot be had, ok skips the loops
    // and the drawing but not the cleanup.
    if (n > kStackGlyphs) {
        pglyphs = static_cast<pixman_glyph_t*>(xreallocarray(nullptr, size_t(n), sizeof(pixman_glyph_t)));
        ok = pglyphs != nullptr;
    }
    for (int l = 0; ok && l < nlist; l++) {
        // A list's offset is relative to where the pen stands: after an offset of 10 and a glyph
        // advancing 7, a second list with offset 3 starts at 20.
        x += list[l].xOff;
        y += list[l].yOff;
        for (int k = 0; ok && k < list[l].len; k++) {
            // The glyphs of all lists lie in one flat array, so the pointer runs on from list to
            // list.
            GlyphPtr glyph = *glyphs++;
            const void* entry = pixman_glyph_cache_lookup(glyphCache, glyph, nullptr);
            if (!entry) {
                PicturePtr picture = GetGlyphPicture(glyph, pScreen);
                if (picture) {
                    int gx, gy;
                    pixman_image_t* image = image_from_pict(picture, FALSE, &gx, &gy);
                    if (image) {
                        // pixman copies the pixels into its own image, so the temporary one can be
                        // released straight after.
                        entry = pixman_glyph_cache_insert(glyphCache, glyph, nullptr, glyph->info.x, glyph->info.y,
                                                          image);
                        free_pixman_pict(picture, image);
                    }
                    // Only a glyph that has a picture but could not be cached is an error; it
                    // abandons the whole request.
                    ok = entry != nullptr;
                }
            }
            // A glyph without a picture (a space) draws nothing but still moves
            // the pen.
            if (entry) {
                // Positions are relative to the drawable; the destination offset is added when
                // compositing.
                pglyphs[placed].x = x;
                pglyphs[placed].y = y;
                pglyphs[placed].glyph = entry;
                placed++;
            }
            x += glyph->info.xOff;
            y += glyph->info.yOff;
        }
    }
    if (ok && placed) {
        srcImage = image_from_pict(pSrc, FALSE, &srcXoff, &srcYoff);
        if (srcImage) dstImage = image_from_pict(pDst, TRUE, &dstXoff, &dstYoff);
    }
    if (srcImage && dstImage) {
        // With a mask format the glyphs are gathered into one mask and composited once, so
        // overlaps are not blended twice. Without it each glyph is composited on its own.
        if (maskFormat) {
            const pixman_format_code_t format =
                pixman_format_code_t(maskFormat->format | (CARD32(maskFormat->depth) << 24));
            pixman_box32_t extents;
            // The extents come back in the same drawable coordinates as the glyph positions.
            pixman_glyph_get_extents(glyphCache, placed, pglyphs, &extents);
            // The mask need not reach beyond the destination image: glyphs spread far
            // apart would otherwise ask for a mask larger than memory.
            extents.x1 = std::max(extents.x1, -dstXoff);
            extents.y1 = std::max(extents.y1, -dstYoff);
            // Image column 0 lies at -dstXoff in drawable coordinates: an offset of 40 in an image
            // 200 wide leaves columns -40 to 160.
            extents.x2 = std::min(extents.x2, pixman_image_get_width(dstImage) - dstXoff);
            extents.y2 = std::min(extents.y2, pixman_image_get_height(dstImage) - dstYoff);
            if (extents.x1 < extents.x2 && extents.y1 < extents.y2) {
                // The source position moves with the extents to stay aligned with the pen: with
                // xSrc = 0, no source offset, xDst = 10 and extents.x1 = 8 it starts at -2.
                pixman_composite_glyphs(pixman_op_t(op), srcImage, dstImage, format,
                                        xSrc + srcXoff + extents.x1 - xDst, ySrc + srcYoff + extents.y1 - yDst,
                                        extents.x1, extents.y1, extents.x1 + dstXoff, extents.y1 + dstYoff,
                                        extents.x2 - extents.x1, extents.y2 - extents.y1, glyphCache, placed,
                                        pglyphs);
            }
        } else {
            pixman_composite_glyphs_no_mask(pixman_op_t(op), srcImage, dstImage, xSrc + srcXoff - xDst,
                                            ySrc + srcYoff - yDst, dstXoff, dstYoff, glyphCache, placed, pglyphs);
        }
    }
    // Either image may still be null here, when nothing was placed or an earlier step failed.
    free_pixman_pict(pDst, dstImage);
    free_pixman_pict(pSrc, srcImage);
    // pixman may evict entries now.
    pixman_glyph_cache_thaw(glyphCache);
    // A failed allocation leaves pglyphs null, which free accepts.
    if (pglyphs != stackGlyphs) free(pglyphs);
}
