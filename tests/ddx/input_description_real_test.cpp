// The keyboard and pointer description at negotiation against real components: the
// device screen opens its compositor connection to weston, nested in a private Xvfb;
// the scripted session server sends the visual list over loopback TCP.  With the X11
// desktop back end the list is only matched; with the Wayland back end the server
// then receives the description in order, and its keyboard and modifier mappings
// equal what that Xvfb answers once it has loaded the keymap weston sent, compiled
// by xkbcomp; the pointer mapping is the seat pointer's ten buttons and the pointer
// control Xvfb's default.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddx/handlers/input_mapping.h"
#include "device_screen_fixture.h"
#include "engine/cmdline.h"
#include "input/wayland/seat_rig.h"
#include "support/fake_server.h"
#include "support/nested_weston.h"
#include "support/plova_dispatch.h"
#include "support/plova_session.h"
#include "support/xvfb_server.h"

namespace qortest {
namespace {

// Sets (or, with no value, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The logged client requests of a session in which the server sends one visual
// record and then a Ping, and closes once the Ping is answered.
std::vector<Json> visualListSession() {
    FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":101,\"visuals\":[{\"id\":33,\"class\":4,\"bits\":8,"
        "\"entries\":256,\"depth\":24,\"red\":16711680,\"green\":65280,\"blue\":255}]},"
        "{\"opcode\":39,\"hex\":\"\"}]},{\"op\":\"expect\",\"minor\":6,\"timeout\":60},{\"op\":\"close\"}]");
    {
        PlovaSession session(server.port(), &ddxHandlerLayer(), nullptr, true);
        EXPECT_TRUE(session.ok());
        EXPECT_EQ(server.wait(std::chrono::seconds(90)), 0);
    }
    drainSignals();
    std::vector<Json> out;
    for (const auto& line : server.logLines()) {
        Json j(cJSON_Parse(line.c_str()), cJSON_Delete);
        if (!j) continue;
        if (cJSON* r = cJSON_DetachItemFromObject(j.get(), "request")) out.emplace_back(r, cJSON_Delete);
    }
    return out;
}

int num(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valueint : -1;
}
bool flag(const cJSON* o, const char* key) { return cJSON_IsTrue(cJSON_GetObjectItem(o, key)); }
std::vector<uint32_t> numbers(const cJSON* array) {
    std::vector<uint32_t> out;
    for (const cJSON* v = array ? array->child : nullptr; v; v = v->next) out.push_back(uint32_t(v->valuedouble));
    return out;
}

// The input description's requests: "38/<code>", "84 map", "84 names" and the minors 59 to 62.
std::string tag(const cJSON* r) {
    const int minor = num(r, "minor");
    if (minor == QOR_SESSION_CONTROL_MINOR) return "38/" + std::to_string(num(r, "code"));
    if (minor == 84) {
        const cJSON* kind = cJSON_GetObjectItem(r, "kind");
        return std::string("84 ") + (cJSON_IsString(kind) ? kind->valuestring : "?");
    }
    return std::to_string(minor);
}
bool isDescription(const cJSON* r) {
    const int minor = num(r, "minor");
    return minor == QOR_SESSION_CONTROL_MINOR || minor == 84 ||
           (minor >= QOR_KEYBOARD_MAPPING_MINOR && minor <= QOR_POINTER_CONTROL_MINOR);
}
const cJSON* findMinor(const std::vector<Json>& requests, int minor) {
    for (const Json& r : requests)
        if (num(r.get(), "minor") == minor) return r.get();
    return nullptr;
}

TEST(InputDescriptionReal, WestonSeatDescriptionAsXvfbHasIt) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    const std::string socket = "qor-weston-input-" + std::to_string(getpid());
    NestedWeston weston;
    ASSERT_TRUE(weston.start(xvfb.display(), runtime.path(), socket)) << weston.log();

    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    ScopedEnv waylandSocket("WAYLAND_SOCKET", std::nullopt);
    char* savedDisplay = pszDisplay;
    pszDisplay = strdup(":0");
    const int savedResolution = monitorResolution;
    const int savedBackend = bIsWaylandBackend;
    seattest::releaseDevices();
    xwl_reset_state();
    seattest::forgetRulesDefaults();

    std::optional<DeviceScreenServer> server;
    {
        // Only the screen set-up is pointed at the compositor, as on a Wayland desktop
        // (the only one where the set-up asks a compositor for its seats).
        ScopedEnv display("WAYLAND_DISPLAY", socket);
        bIsWaylandBackend = 1;
        server.emplace(320, 200);
    }
    ASSERT_NE(server->screen, nullptr);
    const struct xwl_screen* xs = xwl_screen_get(server->screen);
    ASSERT_NE(xs, nullptr);
    ASSERT_NE(xs->display, nullptr) << "the screen set-up did not connect: " << weston.log();

    // The X11 back end: the visual list is matched, nothing is sent, no device made.
    bIsWaylandBackend = 0;
    const std::vector<Json> x11 = visualListSession();
    for (const Json& r : x11) EXPECT_FALSE(isDescription(r.get())) << tag(r.get());
    EXPECT_NE(findMinor(x11, 6), nullptr) << "the Ping was not answered";
    EXPECT_EQ(inputInfo.devices, nullptr);
    EXPECT_EQ(inputInfo.off_devices, nullptr);
    EXPECT_EQ(xs->seat_list, nullptr);

    // The Wayland back end: the description, once, in order, before the Ping reply.
    bIsWaylandBackend = 1;
    const std::vector<Json> wl = visualListSession();
    std::vector<std::string> order;
    for (const Json& r : wl)
        if (isDescription(r.get()) || num(r.get(), "minor") == 6) order.push_back(tag(r.get()));
    EXPECT_EQ(order, (std::vector<std::string>{"38/8", "84 map", "84 names", "61", "62", "59", "60", "38/9", "6"}));
    ASSERT_NE(xs->seat_list, nullptr) << weston.log();
    const struct xwl_seat* seat = xs->seat_list;
    ASSERT_NE(seat->keymap, nullptr) << "weston's keymap was not received";
    EXPECT_EQ(inputInfo.keyboard, seat->keyboard);
    EXPECT_EQ(inputInfo.pointer, seat->pointer);

    // The seat pointer: ten buttons, the identity map, in 20 bytes.
    const cJSON* pointerMap = findMinor(wl, QOR_POINTER_MAPPING_MINOR);
    ASSERT_NE(pointerMap, nullptr);
    EXPECT_EQ(num(pointerMap, "words"), 5);
    EXPECT_EQ(numbers(cJSON_GetObjectItem(pointerMap, "map")), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(flag(pointerMap, "zero_pad"));

    // The oracle: weston's keymap compiled by xkbcomp and loaded into the Xvfb.
    {
        std::ofstream(runtime.file("weston.xkb"))
            << std::string(seat->keymap, strnlen(seat->keymap, seat->keymap_size));
    }
    ASSERT_EQ(system(("xkbcomp -w 0 -xkm '" + runtime.file("weston.xkb") + "' '" + runtime.file("weston.xkm") +
                      "' && xkbcomp -w 0 '" + runtime.file("weston.xkm") + "' " + xvfb.display())
                         .c_str()),
              0);
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto* kmap = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, 8, 248), nullptr);
    auto* mmap = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    auto* pctl = xcb_get_pointer_control_reply(c, xcb_get_pointer_control(c), nullptr);
    ASSERT_TRUE(kmap && mmap && pctl);

    const cJSON* keys = findMinor(wl, QOR_KEYBOARD_MAPPING_MINOR);
    ASSERT_NE(keys, nullptr);
    EXPECT_FALSE(flag(keys, "short"));
    EXPECT_EQ(num(keys, "extra"), 0);
    EXPECT_EQ(num(keys, "first"), 8);
    EXPECT_EQ(num(keys, "width"), kmap->keysyms_per_keycode);
    const xcb_keysym_t* xsyms = xcb_get_keyboard_mapping_keysyms(kmap);
    const std::vector<uint32_t> oracleSyms(xsyms, xsyms + xcb_get_keyboard_mapping_keysyms_length(kmap));
    const std::vector<uint32_t> ourSyms = numbers(cJSON_GetObjectItem(keys, "syms"));
    EXPECT_EQ(ourSyms.size(), 248u * kmap->keysyms_per_keycode);
    EXPECT_EQ(ourSyms, oracleSyms);

    const cJSON* mods = findMinor(wl, QOR_MODIFIER_MAPPING_MINOR);
    ASSERT_NE(mods, nullptr);
    EXPECT_EQ(num(mods, "extra"), 0);
    EXPECT_EQ(num(mods, "k"), mmap->keycodes_per_modifier);
    std::vector<uint32_t> ourRows, oracleRows;
    for (const cJSON* row = cJSON_GetObjectItem(mods, "rows")->child; row; row = row->next)
        for (uint32_t kc : numbers(row)) ourRows.push_back(kc);
    const xcb_keycode_t* xrows = xcb_get_modifier_mapping_keycodes(mmap);
    oracleRows.assign(xrows, xrows + xcb_get_modifier_mapping_keycodes_length(mmap));
    EXPECT_EQ(ourRows, oracleRows);
    EXPECT_GT(mmap->keycodes_per_modifier, 0) << "the keymap should have modifier keys";

    const cJSON* control = findMinor(wl, QOR_POINTER_CONTROL_MINOR);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(num(control, "num"), pctl->acceleration_numerator);
    EXPECT_EQ(num(control, "den"), pctl->acceleration_denominator);
    EXPECT_EQ(num(control, "threshold"), pctl->threshold);
    free(kmap);
    free(mmap);
    free(pctl);
    xcb_disconnect(c);

    // The screen's close ends the compositor connection; the devices outlive it.
    server->shutdown();
    server.reset();
    for (DeviceIntPtr d = inputInfo.devices; d; d = d->next) EXPECT_EQ(d->public_.devicePrivate, nullptr);
    seattest::releaseDevices();
    xwl_reset_state();
    seattest::forgetRulesDefaults();
    free(pszDisplay);
    pszDisplay = savedDisplay;
    monitorResolution = savedResolution;
    bIsWaylandBackend = savedBackend;
}

}  // namespace
}  // namespace qortest
