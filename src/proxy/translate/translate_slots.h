// Each file of the request translation puts its handlers into qorcx's table.
#pragma once

#include "engine/plova_handlers.h"

namespace qorx {

// Drawing requests, the bell, the ping and the constant answers (drawing.cpp).
void fillDrawingSlots(PlovaHandlerLayer& layer);
// Drawables (pixmaps), GCs and their removal (gcs.cpp).
void fillGCSlots(PlovaHandlerLayer& layer);
// Colormaps (colormaps.cpp).
void fillColormapSlots(PlovaHandlerLayer& layer);
// Cursors (cursors.cpp).
void fillCursorSlots(PlovaHandlerLayer& layer);
// Fonts and glyph-cache text, and the font type's free callback (fonts.cpp).
void fillFontSlots(PlovaHandlerLayer& layer);
// PutImage, GetImage and PutMemImage (images.cpp).
void fillImageSlots(PlovaHandlerLayer& layer);
// RENDER, slot 120, and the free callbacks of pictures and glyph sets (render.cpp).
void fillRenderSlots(PlovaHandlerLayer& layer);
// Composite, slot 121 (composite.cpp).
void fillCompositeSlots(PlovaHandlerLayer& layer);
// Window requests, pointer and keyboard requests, and the window type's free
// callback (windows.cpp).
void fillWindowSlots(PlovaHandlerLayer& layer);
// Window properties, slot 64, and the top-level set-up's property write (property.cpp).
void fillPropertySlots(PlovaHandlerLayer& layer);

}  // namespace qorx
