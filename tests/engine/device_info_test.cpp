// The device document: its keys in order, the figures of the video-mode screen,
// and the helpers it is built from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/device_info.h"

namespace {

int intAt(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    EXPECT_TRUE(cJSON_IsNumber(v)) << key;
    return v ? v->valueint : -1;
}

std::vector<std::string> keysOf(const cJSON* o) {
    std::vector<std::string> k;
    for (const cJSON* c = o ? o->child : nullptr; c; c = c->next) k.push_back(c->string);
    return k;
}

TEST(DeviceInfo, SizeObject) {
    cJSON* o = jsonWHandMM(1920, 1080, 488, 274);
    EXPECT_EQ(keysOf(o), (std::vector<std::string>{"width", "height", "widthMM", "heightMM"}));
    EXPECT_EQ(intAt(o, "width"), 1920);
    EXPECT_EQ(intAt(o, "heightMM"), 274);
    cJSON_Delete(o);
}

TEST(DeviceInfo, CommandOutputAppended) {
    bstring b = bfromcstr("x:");
    append_os_pipe(b, "printf 'one\\ntwo'");
    EXPECT_STREQ(bdata(b), "x:one\ntwo");
    // A command that fails to run leaves the text as it was (the shell prints
    // nothing on stdout).
    append_os_pipe(b, "/nonexistent/command 2>/dev/null");
    EXPECT_STREQ(bdata(b), "x:one\ntwo");
    bdestroy(b);
    bstring n = get_nmcli_info();
    ASSERT_NE(n, nullptr);
    bdestroy(n);
}

TEST(DeviceInfo, VideoModeFigures) {
    struct Case {
        int w, h, clock, hsync;
    };
    // clock = trunc((H + 30) * 60 / 1000 * (W + 30)), h sync = 6000000 / (H + 30),
    // both in single precision.
    const Case cases[] = {{1280, 1024, 82844, 5692}, {1920, 1080, 129870, 5405}, {640, 480, 20502, 11764}};
    for (const Case& c : cases) {
        cJSON* s = vidModeScreen(c.w, c.h);
        EXPECT_EQ(keysOf(s), (std::vector<std::string>{"gamma", "frame", "modes", "current mode", "monitor",
                                                      "prog clock", "gamma ramp"}));
        const cJSON* m = cJSON_GetArrayItem(cJSON_GetObjectItem(s, "modes"), 0);
        EXPECT_EQ(intAt(m, "clock"), c.clock) << c.w;
        EXPECT_EQ(intAt(m, "h display"), c.w);
        EXPECT_EQ(intAt(m, "h sync start"), c.w + 10);
        EXPECT_EQ(intAt(m, "h total"), c.w + 30);
        EXPECT_EQ(intAt(m, "v sync end"), c.h + 20);
        EXPECT_EQ(intAt(m, "flags"), 5);
        const cJSON* mon = cJSON_GetObjectItem(s, "monitor");
        const cJSON* hs = cJSON_GetArrayItem(cJSON_GetObjectItem(mon, "h syncs"), 0);
        EXPECT_EQ(intAt(hs, "hi"), c.hsync) << c.w;
        EXPECT_EQ(intAt(hs, "lo"), c.hsync) << c.w;
        const cJSON* ramp = cJSON_GetObjectItem(cJSON_GetObjectItem(s, "gamma ramp"), "blue");
        ASSERT_EQ(cJSON_GetArraySize(ramp), 256);
        EXPECT_EQ(cJSON_GetArrayItem(ramp, 255)->valueint, 255 * 256);
        cJSON_Delete(s);
    }
}

TEST(DeviceInfo, DocumentKeysInOrder) {
    DeviceFacts f;
    f.root.widthSingle = 800;
    f.root.heightSingle = 600;
    f.root.widthMultiple = 1000;
    f.root.heightMultiple = 700;
    f.windowMode = 1;
    f.loginUser = "alice";
    cJSON* d = buildDeviceDocument(f);
    std::vector<std::string> keys = keysOf(d);
    std::vector<std::string> want = {"root multiple", "root single", "root full screen", "cursor size", "depth",
                                     "backing stores", "render version major", "render version minor", "visuals",
                                     "extensions", "login username", "host username", "version", "versions",
                                     "vid mode", "desktop info", "desktop hostname", "desktop OS", "networks",
                                     "device capabilities", "video capabilities"};
    EXPECT_EQ(keys, want);
    // The vid mode follows the multiple-window root here.
    const cJSON* vm = cJSON_GetArrayItem(cJSON_GetObjectItem(d, "vid mode"), 0);
    EXPECT_EQ(intAt(cJSON_GetArrayItem(cJSON_GetObjectItem(vm, "modes"), 0), "h display"), 1000);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(d, "desktop info")->valuestring).rfind("\nQOR desktop extended info\n", 0),
              0u);
    cJSON_Delete(d);
    // Without render, a login name, the vid mode and GLX those keys are left out.
    f.supportRender = false;
    f.loginUser.clear();
    f.vidMode = false;
    d = buildDeviceDocument(f);
    keys = keysOf(d);
    for (const char* gone : {"render version major", "login username", "vid mode"})
        EXPECT_EQ(std::find(keys.begin(), keys.end(), gone), keys.end()) << gone;
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "versions"), "video"), nullptr);
    cJSON_Delete(d);
}

// The defaults are qorc's screen; a display that describes itself changes the lists,
// adds "monitors" and "work area", writes "vid mode" as one object whatever
// "XF86VidMode" says, and leaves out lists it has no entries for.
TEST(DeviceInfo, FactsOfADisplayThatDescribesItself) {
    DeviceFacts plain;
    cJSON* d = buildDeviceDocument(plain);
    EXPECT_EQ(intAt(cJSON_GetObjectItem(d, "cursor size"), "width"), 64);
    EXPECT_EQ(intAt(d, "depth"), 24);
    EXPECT_EQ(intAt(d, "render version minor"), 11);
    const cJSON* v0 = cJSON_GetArrayItem(cJSON_GetObjectItem(d, "visuals"), 0);
    EXPECT_EQ(intAt(v0, "depth"), 24);
    EXPECT_EQ(intAt(v0, "class"), 4);
    std::vector<std::string> ext;
    cJSON* e = nullptr;
    cJSON_ArrayForEach(e, cJSON_GetObjectItem(d, "extensions")) ext.push_back(e->valuestring);
    EXPECT_EQ(ext, (std::vector<std::string>{"BIG-REQUESTS", "Composite", "RENDER", "SHAPE"}));
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(d, "vid mode")));
    EXPECT_EQ(cJSON_GetObjectItem(d, "monitors"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(d, "work area"), nullptr);
    cJSON_Delete(d);

    DeviceFacts f;
    f.root.widthSingle = 1024;
    f.root.heightSingle = 768;
    f.vidMode = false;  // the object form ignores the switch
    f.vidModeForm = VidModeForm::Object;
    f.visuals.clear();
    f.extensions.clear();
    f.monitors = std::vector<DeviceMonitor>{};
    f.workArea = std::make_pair(1000, 700);
    f.windowManagerLine = "Window Manager: Openbox";
    d = buildDeviceDocument(f);
    std::vector<std::string> keys = keysOf(d);
    for (const char* gone : {"visuals", "extensions"})
        EXPECT_EQ(std::find(keys.begin(), keys.end(), gone), keys.end()) << gone;
    ASSERT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(d, "monitors")));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(d, "monitors")), 0);
    // "monitors" right after the roots, "work area" right after "desktop OS".
    EXPECT_EQ(keys[3], "monitors");
    const auto os = std::find(keys.begin(), keys.end(), "desktop OS");
    ASSERT_NE(os, keys.end());
    EXPECT_EQ(*(os + 1), "work area");
    // The made-up description of the single-window root, as one object.
    const cJSON* vm = cJSON_GetObjectItem(d, "vid mode");
    ASSERT_TRUE(cJSON_IsObject(vm));
    const cJSON* mode = cJSON_GetArrayItem(cJSON_GetObjectItem(vm, "modes"), 0);
    EXPECT_EQ(intAt(mode, "h display"), 1024);
    EXPECT_EQ(intAt(mode, "v total"), 798);
    EXPECT_EQ(intAt(mode, "clock"), 50465);
    EXPECT_EQ(intAt(cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(vm, "monitor"), "h syncs"), 0), "hi"),
              7518);
    const std::string info = cJSON_GetObjectItem(d, "desktop info")->valuestring;
    EXPECT_EQ(info.substr(info.size() - 24), "\nWindow Manager: Openbox");
    cJSON_Delete(d);

    // The display's own description: its current mode, model, no ramp, no monitor.
    VidModeInfo own;
    own.gamma[0] = 9000;
    own.modes = {VidModeLine{}, VidModeLine{}};
    own.modes[1].hDisplay = 1280;
    own.currentMode = 1;
    own.hasMonitor = false;
    own.progClock = 0;
    f.vidModeInfo = own;
    d = buildDeviceDocument(f);
    vm = cJSON_GetObjectItem(d, "vid mode");
    EXPECT_EQ(keysOf(vm), (std::vector<std::string>{"gamma", "frame", "modes", "current mode", "prog clock"}));
    EXPECT_EQ(intAt(vm, "current mode"), 1);
    EXPECT_EQ(intAt(cJSON_GetObjectItem(vm, "gamma"), "red"), 9000);
    EXPECT_EQ(intAt(cJSON_GetArrayItem(cJSON_GetObjectItem(vm, "modes"), 1), "h display"), 1280);
    cJSON_Delete(d);
}

}  // namespace
