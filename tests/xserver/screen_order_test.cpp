// The order of the wrapped screen procedures after the device screen's set-up:
// framebuffer and pictures, the device layer's own hooks (recorders here), damage,
// composite, the repaint's CreateWindow hook, then the RENDER start-up.  Each chain
// is followed through the procedure every layer saved, and a call through the
// outermost one shows the recorded layers in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xserver/comp_fixture.h"
#include "xserver/include/animcur.h"
#include "xserver/include/extension.h"

namespace qortest {
namespace {

std::vector<std::string> calls;

// The device layer's hooks: each records itself and calls what it wrapped.
struct Device {
    CreateWindowProcPtr CreateWindow;
    DestroyWindowProcPtr DestroyWindow;
    RealizeWindowProcPtr RealizeWindow;
    UnrealizeWindowProcPtr UnrealizeWindow;
    PositionWindowProcPtr PositionWindow;
    ResizeWindowProcPtr ResizeWindow;
    ReparentWindowProcPtr ReparentWindow;
    RestackWindowProcPtr RestackWindow;
    RecolorCursorProcPtr RecolorCursor;
    CloseScreenProcPtr CloseScreen;
} device;
CreateWindowProcPtr repaintBelow;

Bool devCreateWindow(WindowPtr w) {
    calls.push_back("device");
    return device.CreateWindow(w);
}
Bool devDestroyWindow(WindowPtr w) { return device.DestroyWindow(w); }
Bool devRealizeWindow(WindowPtr w) { return device.RealizeWindow(w); }
Bool devUnrealizeWindow(WindowPtr w) { return device.UnrealizeWindow(w); }
Bool devPositionWindow(WindowPtr w, int x, int y) { return device.PositionWindow(w, x, y); }
void devResizeWindow(WindowPtr w, int x, int y, unsigned ww, unsigned h, WindowPtr s) {
    device.ResizeWindow(w, x, y, ww, h, s);
}
void devReparentWindow(WindowPtr, WindowPtr) {}
void devRestackWindow(WindowPtr w, WindowPtr s) {
    if (device.RestackWindow) device.RestackWindow(w, s);
}
void devRecolorCursor(DeviceIntPtr, ScreenPtr, CursorPtr, Bool) { calls.push_back("device recolor"); }
Bool devCloseScreen(ScreenPtr s) {
    calls.push_back("device close");
    s->CloseScreen = device.CloseScreen;
    return s->CloseScreen(s);
}
// The repaint's hook follows the wrapping rule: below it, composite re-installs
// itself on the screen after each call.
Bool repaintCreateWindow(WindowPtr w) {
    calls.push_back("repaint");
    ScreenPtr s = w->drawable.pScreen;
    s->CreateWindow = repaintBelow;
    const Bool ret = s->CreateWindow(w);
    repaintBelow = s->CreateWindow;
    s->CreateWindow = repaintCreateWindow;
    return ret;
}

ScreenRec fb;
PictureScreenRec fbPict;

// The device screen's set-up from the framebuffer procedures on: pictures, the
// device layer's hooks, damage, composite and the repaint's hook.
void deviceSetUp(ScreenPtr s) {
    fb = *s;
    ASSERT_TRUE(PictureInit(s));
    fbPict = *GetPictureScreen(s);
    device = {s->CreateWindow,   s->DestroyWindow, s->RealizeWindow,  s->UnrealizeWindow, s->PositionWindow,
              s->ResizeWindow,   s->ReparentWindow, s->RestackWindow, s->RecolorCursor,   s->CloseScreen};
    s->CreateWindow = devCreateWindow;
    s->DestroyWindow = devDestroyWindow;
    s->RealizeWindow = devRealizeWindow;
    s->UnrealizeWindow = devUnrealizeWindow;
    s->PositionWindow = devPositionWindow;
    s->ResizeWindow = devResizeWindow;
    s->ReparentWindow = devReparentWindow;
    s->RestackWindow = devRestackWindow;
    s->RecolorCursor = devRecolorCursor;
    s->CloseScreen = devCloseScreen;
    ASSERT_TRUE(DamageSetup(s));
    ASSERT_TRUE(compScreenInit(s));
    repaintBelow = s->CreateWindow;
    s->CreateWindow = repaintCreateWindow;
}

TEST(ScreenOrder, EveryChainInTheDeviceScreensOrder) {
    CoreServer core;
    dixResetPrivates();
    FbScreenOptions o;
    o.beforeLayers = deviceSetUp;
    ScreenPtr s = fbScreenAdd(o);
    ASSERT_NE(s, nullptr);
    PictureScreenPtr ps = GetPictureScreen(s);
    RenderExtensionInit();

    CompScreenPtr cs = GetCompScreen(s);
    DamageScrPrivPtr ds = damageGetScrPriv(s);
    auto* as = static_cast<AnimScrPrivPtr>(dixLookupPrivate(&s->devPrivates, AnimCurScreenPrivateKey));
    ASSERT_NE(cs, nullptr);
    ASSERT_NE(ds, nullptr);
    ASSERT_NE(as, nullptr);

    // CloseScreen: animated cursors, composite, damage, device, pictures, framebuffer.
    EXPECT_EQ(s->CloseScreen, AnimCurCloseScreen);
    EXPECT_EQ(as->CloseScreen, compCloseScreen);
    EXPECT_EQ(cs->CloseScreen, damageCloseScreen);
    EXPECT_EQ(ds->CloseScreen, devCloseScreen);
    EXPECT_EQ(device.CloseScreen, PictureCloseScreen);
    EXPECT_EQ(ps->CloseScreen, fbPict.CloseScreen);
    // DestroyWindow: composite, damage, device, pictures, framebuffer.
    EXPECT_EQ(s->DestroyWindow, compDestroyWindow);
    EXPECT_EQ(cs->DestroyWindow, damageDestroyWindow);
    EXPECT_EQ(ds->DestroyWindow, devDestroyWindow);
    EXPECT_EQ(device.DestroyWindow, PictureDestroyWindow);
    EXPECT_EQ(ps->DestroyWindow, fbPict.DestroyWindow);
    // CreateWindow: repaint, composite, device, framebuffer.
    EXPECT_EQ(s->CreateWindow, repaintCreateWindow);
    EXPECT_EQ(repaintBelow, compCreateWindow);
    EXPECT_EQ(cs->CreateWindow, devCreateWindow);
    EXPECT_EQ(device.CreateWindow, fb.CreateWindow);
    // Composite over the device hooks over the framebuffer (or mi).
    EXPECT_EQ(s->RealizeWindow, compRealizeWindow);
    EXPECT_EQ(cs->RealizeWindow, devRealizeWindow);
    EXPECT_EQ(device.RealizeWindow, fb.RealizeWindow);
    EXPECT_EQ(s->UnrealizeWindow, compUnrealizeWindow);
    EXPECT_EQ(cs->UnrealizeWindow, devUnrealizeWindow);
    EXPECT_EQ(device.UnrealizeWindow, fb.UnrealizeWindow);
    EXPECT_EQ(s->PositionWindow, compPositionWindow);
    EXPECT_EQ(cs->PositionWindow, devPositionWindow);
    EXPECT_EQ(device.PositionWindow, fb.PositionWindow);
    EXPECT_EQ(s->ResizeWindow, compResizeWindow);
    EXPECT_EQ(cs->ResizeWindow, devResizeWindow);
    EXPECT_EQ(device.ResizeWindow, fb.ResizeWindow);
    EXPECT_EQ(s->ReparentWindow, compReparentWindow);
    EXPECT_EQ(cs->ReparentWindow, devReparentWindow);
    // CopyWindow: composite, damage, framebuffer.
    EXPECT_EQ(s->CopyWindow, compCopyWindow);
    EXPECT_EQ(cs->CopyWindow, damageCopyWindow);
    EXPECT_EQ(ds->CopyWindow, fb.CopyWindow);
    // Composite over mi, or alone.
    EXPECT_EQ(s->MoveWindow, compMoveWindow);
    EXPECT_EQ(cs->MoveWindow, fb.MoveWindow);
    EXPECT_EQ(s->ChangeBorderWidth, compChangeBorderWidth);
    EXPECT_EQ(cs->ChangeBorderWidth, fb.ChangeBorderWidth);
    EXPECT_EQ(s->ClipNotify, compClipNotify);
    EXPECT_EQ(cs->ClipNotify, nullptr);
    EXPECT_EQ(s->ConfigNotify, compConfigNotify);
    EXPECT_EQ(cs->ConfigNotify, nullptr);
    EXPECT_EQ(s->SourceValidate, compSourceValidate);
    EXPECT_EQ(cs->SourceValidate, nullptr);
    EXPECT_EQ(cs->BlockHandler, nullptr);
    // Composite over the framebuffer.
    EXPECT_EQ(s->ChangeWindowAttributes, compChangeWindowAttributes);
    EXPECT_EQ(cs->ChangeWindowAttributes, fb.ChangeWindowAttributes);
    EXPECT_EQ(s->InstallColormap, compInstallColormap);
    EXPECT_EQ(cs->InstallColormap, fb.InstallColormap);
    EXPECT_EQ(s->GetImage, compGetImage);
    EXPECT_EQ(cs->GetImage, fb.GetImage);
    EXPECT_EQ(s->GetSpans, compGetSpans);
    EXPECT_EQ(cs->GetSpans, fb.GetSpans);
    // Damage over the framebuffer.
    EXPECT_EQ(s->CreateGC, damageCreateGC);
    EXPECT_EQ(ds->CreateGC, fb.CreateGC);
    EXPECT_EQ(s->DestroyPixmap, damageDestroyPixmap);
    EXPECT_EQ(ds->DestroyPixmap, fb.DestroyPixmap);
    EXPECT_EQ(s->SetWindowPixmap, damageSetWindowPixmap);
    EXPECT_EQ(ds->SetWindowPixmap, fb.SetWindowPixmap);
    EXPECT_EQ(s->StoreColors, PictureStoreColors);
    // RecolorCursor: animated cursors, device.
    EXPECT_EQ(s->RecolorCursor, AnimCurRecolorCursor);
    EXPECT_EQ(as->RecolorCursor, devRecolorCursor);
    // Picture drawing: damage over the framebuffer's picture procedures.
    EXPECT_EQ(ps->Composite, damageComposite);
    EXPECT_EQ(ds->Composite, fbPict.Composite);
    EXPECT_EQ(ps->Glyphs, damageGlyphs);
    EXPECT_EQ(ds->Glyphs, fbPict.Glyphs);
    EXPECT_EQ(ps->AddTraps, damageAddTraps);
    EXPECT_EQ(ds->AddTraps, fbPict.AddTraps);

    // Calls go down the chains and come back wrapped.
    calls.clear();
    s->RecolorCursor(nullptr, s, rootCursor ? rootCursor : nullptr, TRUE);
    CreateRootWindow(s);
    InitRootWindow(s->root);
    EXPECT_EQ(calls, (std::vector<std::string>{"device recolor", "repaint", "device"}));
    EXPECT_EQ(s->CreateWindow, repaintCreateWindow);
    EXPECT_EQ(repaintBelow, compCreateWindow);
    FreeAllResources();
    DeleteWindow(s->root, 0);
    calls.clear();
    fbScreenRemove(s);
    EXPECT_EQ(calls, (std::vector<std::string>{"device close"}));
    realChildHeadProc = nullptr;
    dixResetPrivates();
}

}  // namespace
}  // namespace qortest
