// The device registry: ids, the enabled and disabled lists through enable and disable
// cycles, the driver calls, attachment and pairing, GetMaster for every `which`, the
// button class with its refusals and their log lines, device privates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "input/inputstr.h"
#include "support/captured_log.h"
#include "xserver/include/privates.h"

namespace {

// A driver that records its calls and answers what the test sets per code.
struct Driver {
    std::vector<std::pair<int, int>> calls;  // (device id, code)
    int answer[4] = {Success, Success, Success, Success};
};
Driver driver;

int recordingProc(DeviceIntPtr dev, int what) {
    driver.calls.emplace_back(dev->id, what);
    return what >= 0 && what < 4 ? driver.answer[what] : BadMatch;
}

std::vector<DeviceIntPtr> listOf(DeviceIntPtr head) {
    std::vector<DeviceIntPtr> out;
    for (DeviceIntPtr d = head; d; d = d->next) out.push_back(d);
    return out;
}

// Frees every record the registry made (the registry itself never frees one), so that
// each test starts with no devices and the sanitizer sees no leak.
void releaseAll() {
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices}) {
        for (DeviceIntPtr d = list, next; d; d = next) {
            next = d->next;
            if (d->spriteInfo->spriteOwner) free(d->spriteInfo->sprite);
            free(d->name);
            free(d->button);
            dixFreePrivates(d->devPrivates, PRIVATE_DEVICE);
            free(d);
        }
    }
    inputInfo = InputInfo{};
}

class DeviceRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        releaseAll();
        driver = Driver{};
    }
    void TearDown() override { releaseAll(); }

    // A device that ActivateDevice has initialised.
    static DeviceIntPtr ready() {
        DeviceIntPtr d = AddInputDevice(nullptr, recordingProc, TRUE);
        EXPECT_NE(d, nullptr);
        if (d) {
            EXPECT_EQ(ActivateDevice(d, FALSE), Success);
        }
        return d;
    }
    // A master of the given type, set up by hand (this server makes none itself).
    static DeviceIntPtr master(int type) {
        DeviceIntPtr d = AddInputDevice(nullptr, recordingProc, TRUE);
        d->type = type;
        return d;
    }
    static void pair(DeviceIntPtr a, DeviceIntPtr b) {
        a->spriteInfo->paired = b;
        b->spriteInfo->paired = a;
    }

    // Both lists hold every record once, `enabled` says which list, and numDevices
    // counts them all.
    static void expectConsistent() {
        std::set<DeviceIntPtr> seen;
        for (DeviceIntPtr d : listOf(inputInfo.devices)) {
            EXPECT_TRUE(seen.insert(d).second) << "device " << d->id << " twice";
            EXPECT_TRUE(d->enabled) << "device " << d->id;
        }
        for (DeviceIntPtr d : listOf(inputInfo.off_devices)) {
            EXPECT_TRUE(seen.insert(d).second) << "device " << d->id << " twice";
            EXPECT_FALSE(d->enabled) << "device " << d->id;
        }
        EXPECT_EQ(static_cast<int>(seen.size()), inputInfo.numDevices);
    }
};

TEST_F(DeviceRegistry, IdsAreTheLowestFreeFromTwo) {
    struct Row {
        std::vector<int> inUse;
        std::vector<int> enabled;  // which of them are on the enabled list
        int next;                  // 0: none left
    } rows[] = {
        {{}, {}, 2},
        {{2, 3, 5}, {}, 4},
        {{2, 3, 5}, {3}, 4},  // ids on both lists count
        {{3, 39}, {39}, 2},
        {{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
          22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}, {2, 20}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.inUse));
        releaseAll();
        for (int id : r.inUse) {
            DeviceIntPtr d = ready();
            ASSERT_NE(d, nullptr);
            d->id = id;
        }
        for (int id : r.enabled) {
            DeviceIntPtr d = nullptr;
            ASSERT_EQ(dixLookupDevice(&d, id, nullptr, 0), Success);
            ASSERT_TRUE(EnableDevice(d, FALSE));
        }
        const int before = inputInfo.numDevices;
        DeviceIntPtr d = AddInputDevice(nullptr, recordingProc, FALSE);
        if (r.next == 0) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(inputInfo.numDevices, before);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->id, r.next);
            EXPECT_EQ(inputInfo.numDevices, before + 1);
            // A new record: on the end of the disabled list, core events on, its
            // sprite info in place and empty.
            EXPECT_EQ(listOf(inputInfo.off_devices).back(), d);
            EXPECT_TRUE(d->coreEvents);
            EXPECT_FALSE(d->inited);
            EXPECT_EQ(d->deviceProc, recordingProc);
            ASSERT_EQ(d->spriteInfo, reinterpret_cast<SpriteInfoPtr>(d + 1));
            EXPECT_EQ(d->spriteInfo->sprite, nullptr);
            EXPECT_EQ(d->spriteInfo->paired, nullptr);
            EXPECT_EQ(d->master, nullptr);
        }
        expectConsistent();
    }
}

TEST_F(DeviceRegistry, ActivateRunsTheDriversInit) {
    EXPECT_EQ(ActivateDevice(nullptr, FALSE), BadImplementation);
    DeviceIntPtr bare = AddInputDevice(nullptr, nullptr, TRUE);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(ActivateDevice(bare, FALSE), BadImplementation);
    EXPECT_FALSE(bare->inited);

    DeviceIntPtr d = AddInputDevice(nullptr, recordingProc, TRUE);
    driver.answer[DEVICE_INIT] = BadValue;
    EXPECT_EQ(ActivateDevice(d, FALSE), BadValue);
    EXPECT_FALSE(d->inited);
    driver.answer[DEVICE_INIT] = Success;
    EXPECT_EQ(ActivateDevice(d, FALSE), Success);
    EXPECT_TRUE(d->inited);
    const std::vector<std::pair<int, int>> calls = {{d->id, DEVICE_INIT}, {d->id, DEVICE_INIT}};
    EXPECT_EQ(driver.calls, calls);
}

// Enabling appends to the enabled list in enabling order, disabling puts the record
// at the front of the disabled list; the counts stay right through the cycles.
TEST_F(DeviceRegistry, EnableDisableCyclesKeepBothLists) {
    DeviceIntPtr a = ready(), b = ready(), c = ready();
    driver.calls.clear();
    ASSERT_TRUE(EnableDevice(a, FALSE));
    ASSERT_TRUE(EnableDevice(b, FALSE));
    ASSERT_TRUE(EnableDevice(c, FALSE));
    EXPECT_EQ(listOf(inputInfo.devices), (std::vector<DeviceIntPtr>{a, b, c}));
    EXPECT_TRUE(listOf(inputInfo.off_devices).empty());
    expectConsistent();

    ASSERT_TRUE(DisableDevice(b, FALSE));
    ASSERT_TRUE(DisableDevice(a, FALSE));
    EXPECT_EQ(listOf(inputInfo.devices), (std::vector<DeviceIntPtr>{c}));
    EXPECT_EQ(listOf(inputInfo.off_devices), (std::vector<DeviceIntPtr>{a, b}));
    expectConsistent();

    ASSERT_TRUE(EnableDevice(b, FALSE));
    ASSERT_TRUE(EnableDevice(a, FALSE));
    EXPECT_EQ(listOf(inputInfo.devices), (std::vector<DeviceIntPtr>{c, b, a}));
    expectConsistent();

    for (int round = 0; round < 50; round++) {
        DeviceIntPtr d = (round % 3 == 0) ? a : (round % 3 == 1) ? b : c;
        ASSERT_TRUE(DisableDevice(d, FALSE));
        ASSERT_TRUE(EnableDevice(d, FALSE));
    }
    expectConsistent();
    EXPECT_EQ(inputInfo.numDevices, 3);
    // Each enable switched its driver on and each disable off, one call each.
    int on = 0, off = 0;
    for (const auto& [id, code] : driver.calls) {
        on += code == DEVICE_ON;
        off += code == DEVICE_OFF;
    }
    EXPECT_EQ(on, 3 + 2 + 50);
    EXPECT_EQ(off, 2 + 50);
}

TEST_F(DeviceRegistry, EnableRefusals) {
    qortest::CapturedLog log;
    DeviceIntPtr never = AddInputDevice(nullptr, recordingProc, TRUE);  // not initialised
    DeviceIntPtr refusing = ready();
    DeviceIntPtr twice = ready();
    ASSERT_TRUE(EnableDevice(twice, FALSE));
    log.clear();
    driver.calls.clear();

    EXPECT_FALSE(EnableDevice(never, FALSE));
    driver.answer[DEVICE_ON] = BadAlloc;
    EXPECT_FALSE(EnableDevice(refusing, FALSE));
    driver.answer[DEVICE_ON] = Success;
    EXPECT_FALSE(EnableDevice(twice, FALSE));  // not on the disabled list

    const std::vector<std::string> lines = {
        "Error: [dix] couldn't enable device " + std::to_string(never->id) + "\n",
        "Error: [dix] couldn't enable device " + std::to_string(refusing->id) + "\n",
        "Error: [dix] couldn't enable device " + std::to_string(twice->id) + "\n",
    };
    EXPECT_EQ(log.lines(), lines);
    // Only the initialised device on the disabled list was asked to switch on.
    const std::vector<std::pair<int, int>> calls = {{refusing->id, DEVICE_ON}};
    EXPECT_EQ(driver.calls, calls);
    EXPECT_FALSE(never->enabled);
    EXPECT_FALSE(refusing->enabled);
    EXPECT_EQ(listOf(inputInfo.devices), (std::vector<DeviceIntPtr>{twice}));
    expectConsistent();
}

TEST_F(DeviceRegistry, DisablingWhatIsNotEnabled) {
    DeviceIntPtr off = ready();
    DeviceIntPtr on = ready();
    ASSERT_TRUE(EnableDevice(on, FALSE));
    const auto offBefore = listOf(inputInfo.off_devices);
    driver.calls.clear();
    EXPECT_TRUE(DisableDevice(off, FALSE));  // nothing changes
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(listOf(inputInfo.off_devices), offBefore);
    EXPECT_EQ(listOf(inputInfo.devices), (std::vector<DeviceIntPtr>{on}));
    EXPECT_EQ(off->spriteInfo->paired, nullptr);

    // Marked enabled but on neither list's enabled side: refused.
    off->enabled = TRUE;
    EXPECT_FALSE(DisableDevice(off, FALSE));
    EXPECT_TRUE(driver.calls.empty());
    off->enabled = FALSE;
    expectConsistent();
}

// Disabling clears every reference the other records hold to the device: the last
// slave of a master, the `last` slave of any device, its own pairing and master.
TEST_F(DeviceRegistry, DisableClearsReferencesToTheDevice) {
    DeviceIntPtr mp = master(MASTER_POINTER), mk = master(MASTER_KEYBOARD);
    pair(mp, mk);
    DeviceIntPtr slave = ready();
    DeviceIntPtr other = ready();
    ASSERT_TRUE(EnableDevice(slave, FALSE));
    AttachDevice(nullptr, slave, mp);
    mp->lastSlave = slave;
    mk->last.slave = slave;
    other->last.slave = slave;
    ASSERT_TRUE(DisableDevice(slave, FALSE));
    EXPECT_EQ(mp->lastSlave, nullptr);
    EXPECT_EQ(mk->last.slave, nullptr);
    EXPECT_EQ(other->last.slave, nullptr);
    EXPECT_EQ(slave->master, nullptr);
    EXPECT_EQ(slave->spriteInfo->paired, nullptr);
    EXPECT_EQ(slave->spriteInfo->sprite, nullptr);
    EXPECT_EQ(listOf(inputInfo.off_devices).front(), slave);
    expectConsistent();
}

TEST_F(DeviceRegistry, LookupByIdOnBothLists) {
    DeviceIntPtr a = ready(), b = ready();
    ASSERT_TRUE(EnableDevice(b, FALSE));
    struct Row {
        int id;
        DeviceIntPtr want;
    } rows[] = {{a->id, a}, {b->id, b}, {0, nullptr}, {1, nullptr}, {b->id + 1, nullptr}, {39, nullptr}, {-1, nullptr}};
    for (const Row& r : rows) {
        DeviceIntPtr out = a;  // overwritten in every case
        EXPECT_EQ(dixLookupDevice(&out, r.id, nullptr, 16), Success) << r.id;
        EXPECT_EQ(out, r.want) << r.id;
    }
}

// A slave enabled while there is no core device floats and is its own pair; with a
// core keyboard that is a master it is attached to it and shares its sprite.
TEST_F(DeviceRegistry, EnablingASlaveWithAndWithoutCoreDevices) {
    DeviceIntPtr lone = ready();
    ASSERT_TRUE(EnableDevice(lone, FALSE));
    EXPECT_TRUE(IsFloating(lone));
    EXPECT_EQ(lone->master, nullptr);
    EXPECT_EQ(lone->spriteInfo->paired, lone);
    EXPECT_EQ(GetPairedDevice(lone), lone);
    EXPECT_FALSE(lone->spriteInfo->spriteOwner);

    // Core events off: detached, its own pair, even with core devices present.
    DeviceIntPtr mk = master(MASTER_KEYBOARD), mp = master(MASTER_POINTER);
    pair(mk, mp);
    int sprite = 0;
    mk->spriteInfo->sprite = reinterpret_cast<SpritePtr>(&sprite);
    inputInfo.keyboard = mk;
    inputInfo.pointer = mp;
    DeviceIntPtr quiet = ready();
    quiet->coreEvents = FALSE;
    ASSERT_TRUE(EnableDevice(quiet, FALSE));
    EXPECT_TRUE(IsFloating(quiet));
    EXPECT_EQ(quiet->spriteInfo->paired, quiet);

    DeviceIntPtr attached = ready();
    ASSERT_TRUE(EnableDevice(attached, FALSE));
    EXPECT_EQ(attached->master, mk);
    EXPECT_EQ(attached->spriteInfo->paired, mk);
    EXPECT_EQ(attached->spriteInfo->sprite, reinterpret_cast<SpritePtr>(&sprite));
    EXPECT_FALSE(IsFloating(attached));
    mk->spriteInfo->sprite = nullptr;
    expectConsistent();
}

TEST_F(DeviceRegistry, GetMasterForEveryWhich) {
    DeviceIntPtr mp = master(MASTER_POINTER), mk = master(MASTER_KEYBOARD);
    pair(mp, mk);
    DeviceIntPtr floating = ready();
    DeviceIntPtr underPointer = ready();
    DeviceIntPtr underKeyboard = ready();
    AttachDevice(nullptr, underPointer, mp);
    AttachDevice(nullptr, underKeyboard, mk);
    struct Row {
        const char* name;
        DeviceIntPtr device;
        DeviceIntPtr want[7];  // by which, 0 to 6 (0 and 3 ask for a pointer)
    } rows[] = {
        {"floating slave", floating, {nullptr, nullptr, nullptr, nullptr, nullptr, floating, floating}},
        {"slave of the master pointer", underPointer, {mp, mp, mk, mp, mp, mk, mp}},
        {"slave of the master keyboard", underKeyboard, {mp, mp, mk, mp, mk, mk, mp}},
        {"master pointer", mp, {mp, mp, mk, mp, mp, mk, mp}},
        {"master keyboard", mk, {mp, mp, mk, mp, mk, mk, mp}},
    };
    for (const Row& r : rows) {
        for (int which = 0; which <= 6; which++)
            EXPECT_EQ(GetMaster(r.device, which), r.want[which]) << r.name << ", which " << which;
    }
    EXPECT_EQ(GetMaster(nullptr, MASTER_POINTER), nullptr);
    EXPECT_TRUE(IsFloating(floating));
    EXPECT_FALSE(IsFloating(underPointer));
    EXPECT_FALSE(IsFloating(mp));
    EXPECT_EQ(GetPairedDevice(underPointer), mk);  // the master's pair
    EXPECT_EQ(GetPairedDevice(mk), mp);
    EXPECT_EQ(GetPairedDevice(floating), nullptr);
    EXPECT_EQ(GetPairedDevice(nullptr), nullptr);
}

TEST_F(DeviceRegistry, AttachmentRules) {
    DeviceIntPtr mp = master(MASTER_POINTER), mk = master(MASTER_KEYBOARD);
    pair(mp, mk);
    int masterSprite = 0;
    mp->spriteInfo->sprite = reinterpret_cast<SpritePtr>(&masterSprite);

    // Refused: a null device, a master as the device, a slave as the master.
    DeviceIntPtr slave = ready();
    DeviceIntPtr other = ready();
    EXPECT_EQ(AttachDevice(nullptr, nullptr, mp), Success);
    EXPECT_EQ(AttachDevice(nullptr, mk, mp), Success);
    EXPECT_EQ(mk->master, nullptr);
    EXPECT_EQ(AttachDevice(nullptr, slave, other), Success);
    EXPECT_EQ(slave->master, nullptr);
    EXPECT_EQ(slave->spriteInfo->paired, nullptr);

    // A floating device that is its own pair and owns a sprite frees it on attaching.
    ASSERT_EQ(AttachDevice(nullptr, slave, nullptr), Success);
    EXPECT_EQ(slave->spriteInfo->paired, slave);
    slave->spriteInfo->sprite = static_cast<SpritePtr>(malloc(32));
    slave->spriteInfo->spriteOwner = TRUE;
    ASSERT_EQ(AttachDevice(nullptr, slave, mp), Success);
    EXPECT_EQ(slave->master, mp);
    EXPECT_EQ(slave->spriteInfo->sprite, reinterpret_cast<SpritePtr>(&masterSprite));
    EXPECT_EQ(slave->spriteInfo->paired, mp);
    EXPECT_FALSE(slave->spriteInfo->spriteOwner);

    // Detaching: the master's sprite stays the master's (not freed).
    ASSERT_EQ(AttachDevice(nullptr, slave, nullptr), Success);
    EXPECT_EQ(slave->master, nullptr);
    EXPECT_EQ(slave->spriteInfo->paired, slave);
    ASSERT_EQ(AttachDevice(nullptr, slave, mp), Success);  // a sprite it does not own
    EXPECT_EQ(slave->master, mp);

    // A floating device paired with another becomes its own pair.
    other->spriteInfo->paired = slave;
    ASSERT_EQ(AttachDevice(nullptr, other, nullptr), Success);
    EXPECT_EQ(other->spriteInfo->paired, other);
    EXPECT_EQ(other->master, nullptr);

    // A floating device that is enabled is left as it is.
    ASSERT_TRUE(EnableDevice(other, FALSE));
    other->spriteInfo->paired = slave;
    ASSERT_EQ(AttachDevice(nullptr, other, nullptr), Success);
    EXPECT_EQ(other->spriteInfo->paired, slave);
    other->spriteInfo->paired = other;
    mp->spriteInfo->sprite = nullptr;
}

TEST_F(DeviceRegistry, CorePickersAndNames) {
    EXPECT_EQ(PickPointer(nullptr), nullptr);
    EXPECT_EQ(PickKeyboard(nullptr), nullptr);
    DeviceIntPtr k = ready(), p = ready();
    inputInfo.keyboard = k;
    inputInfo.pointer = p;
    ClientRec client{};
    EXPECT_EQ(PickPointer(&client), p);
    EXPECT_EQ(PickKeyboard(&client), k);

    std::string name = "xwayland-keyboard:5";
    AssignTypeAndName(k, 77, name.c_str());
    name[0] = 'X';  // the record holds its own copy
    EXPECT_STREQ(k->name, "xwayland-keyboard:5");
    EXPECT_EQ(k->xinput_type, 77u);
    AssignTypeAndName(k, 78, "again");
    EXPECT_STREQ(k->name, "again");
    EXPECT_EQ(k->xinput_type, 78u);
}

TEST_F(DeviceRegistry, ButtonClass) {
    DeviceIntPtr d = ready();
    CARD8 map[11] = {0, 3, 2, 1, 4, 5, 6, 7, 8, 9, 10};  // indexed from 1
    Atom labels[10] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
    ASSERT_TRUE(InitButtonClassDeviceStruct(d, 10, labels, map));
    ASSERT_NE(d->button, nullptr);
    const ButtonClassRec& b = *d->button;
    EXPECT_EQ(b.numButtons, 10);
    EXPECT_EQ(b.sourceid, d->id);
    for (int i = 1; i <= 10; i++) EXPECT_EQ(b.map[i], map[i]) << i;
    for (int i = 11; i < 256; i++) ASSERT_EQ(b.map[i], i) << i;
    EXPECT_EQ(b.map[11], 11);
    EXPECT_EQ(b.map[255], 255);
    for (int i = 0; i < 10; i++) EXPECT_EQ(b.labels[i], labels[i]) << i;
    EXPECT_EQ(b.labels[10], 0u);

    // No map and no labels: the identity and no labels.
    DeviceIntPtr plain = ready();
    ASSERT_TRUE(InitButtonClassDeviceStruct(plain, 255, nullptr, nullptr));
    EXPECT_EQ(plain->button->numButtons, 255);
    for (int i = 1; i < 256; i++) ASSERT_EQ(plain->button->map[i], i) << i;
    EXPECT_EQ(plain->button->labels[0], 0u);
}

TEST_F(DeviceRegistry, ButtonClassRefusalsAreBugReports) {
    DeviceIntPtr has = ready();
    ASSERT_TRUE(InitButtonClassDeviceStruct(has, 3, nullptr, nullptr));
    ButtonClassPtr first = has->button;
    DeviceIntPtr fresh = ready();
    struct Row {
        DeviceIntPtr device;
        int buttons;
        const char* condition;
    } rows[] = {
        {nullptr, 3, "BUG: triggered 'if (dev == ((void *)0))'\n"},
        {has, 3, "BUG: triggered 'if (dev->button != ((void *)0))'\n"},
        {fresh, 256, "BUG: triggered 'if (numButtons >= 256)'\n"},
        {fresh, 1000, "BUG: triggered 'if (numButtons >= 256)'\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.condition);
        qortest::CapturedLog log;
        EXPECT_FALSE(InitButtonClassDeviceStruct(r.device, r.buttons, nullptr, nullptr));
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("Error: ") + r.condition);
        const std::string prefix = "Error: BUG: Client/linux2/engine/dix/devices:";
        const std::string suffix = " in InitButtonClassDeviceStruct()\n";
        ASSERT_EQ(lines[1].compare(0, prefix.size(), prefix), 0) << lines[1];
        ASSERT_GT(lines[1].size(), prefix.size() + suffix.size());
        EXPECT_EQ(lines[1].substr(lines[1].size() - suffix.size()), suffix);
        const std::string line = lines[1].substr(prefix.size(), lines[1].size() - prefix.size() - suffix.size());
        EXPECT_GT(std::stoi(line), 0) << line;
    }
    EXPECT_EQ(has->button, first);
    EXPECT_EQ(fresh->button, nullptr);
}

TEST_F(DeviceRegistry, DevicePrivates) {
    releaseAll();
    dixResetPrivates();
    static DevPrivateKeyRec key;
    ASSERT_TRUE(dixRegisterPrivateKey(&key, PRIVATE_DEVICE, 24));
    DeviceIntPtr a = ready(), b = ready();
    auto* pa = static_cast<char*>(dixLookupPrivate(&a->devPrivates, &key));
    auto* pb = static_cast<char*>(dixLookupPrivate(&b->devPrivates, &key));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_NE(pa, pb);
    for (int i = 0; i < 24; i++) EXPECT_EQ(pa[i], 0) << i;  // zeroed
    memset(pa, 0x5a, 24);
    EXPECT_EQ(pb[0], 0);
    releaseAll();
    dixResetPrivates();
}

}  // namespace
