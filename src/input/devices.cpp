// The device registry: records, ids, the two lists, attachment and pairing, the
// button class.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "input/inputstr.h"
#include "xserver/include/os.h"

// Keeps device records on two linked lists, enabled and disabled, together with the core device
// pointers, all in this one global. A record starts on the disabled list, is initialised through
// its driver procedure, and only then can be enabled, which attaches it to the core keyboard if it
// has no sprite yet. Disabling undoes the attachment and keeps the record, so the same device can
// be enabled again. Master and pairing queries follow the master and sprite links that attachment
// sets.
InputInfo inputInfo;

namespace {

// The path the BUG reports name as their source.
constexpr const char* kSourcePath = "Client/linux2/engine/dix/devices";

void bugReport(const char* condition, unsigned line, const char* function) {
    ErrorF("BUG: triggered 'if (%s)'\n", condition);
    ErrorF("BUG: %s:%u in %s()\n", kSourcePath, line, function);
}

// The link that points at `device` in the list starting at *head, or null.
DeviceIntPtr* findLink(DeviceIntPtr* head, DeviceIntPtr device) {
    // Walks the links rather than the records, so a caller can unlink the head and a middle record
    // with the same `*link = device->next`.
    for (DeviceIntPtr* link = head; *link; link = &(*link)->next)
        if (*link == device) return link;
    return nullptr;
}

// The device must already be off its old list: its `next` is overwritten here, which would cut off
// the records behind it.
void appendTo(DeviceIntPtr* head, DeviceIntPtr device) {
    DeviceIntPtr* link = head;
    while (*link) link = &(*link)->next;
    device->next = nullptr;
    *link = device;
}

// Without a valuator class in this server, every slave counts as a device without
// valuators and goes to the core keyboard.
DeviceIntPtr coreDeviceFor(DeviceIntPtr) { return inputInfo.keyboard; }

// Frees the sprite of a floating device that is its own pair and owns it.  A sprite
// shared with a former master belongs to that master and is left alone.
void freeOwnSprite(DeviceIntPtr device) {
    SpriteInfoPtr si = device->spriteInfo;
    if (!si || si->paired != device || !si->spriteOwner) return;
    free(si->sprite);
    si->sprite = nullptr;
}

}  // namespace

// A new record's type is 0 from calloc, so it counts as a slave until someone sets a master type.
Bool IsMaster(DeviceIntPtr device) {
    return device && (device->type == MASTER_POINTER || device->type == MASTER_KEYBOARD);
}

DeviceIntPtr AddInputDevice(ClientPtr, DeviceProc deviceProc, Bool) {
    // Disabled devices keep their ids, so both lists are searched. With 2, 3 and 5 in use the new
    // device gets 4; with all of 2 to 39 taken the loop ends at 40 and nothing is made.
    bool used[MAXDEVICES] = {};
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices})
        for (DeviceIntPtr d = list; d; d = d->next)
            if (d->id >= 0 && d->id < MAXDEVICES) used[d->id] = true;
    int id = 2;
    while (id < MAXDEVICES && used[id]) id++;
    if (id >= MAXDEVICES) return nullptr;

    // One zeroed block holds the record and its sprite info, so the sprite info must not be freed
    // on its own.
    auto* device = static_cast<DeviceIntPtr>(calloc(1, sizeof(DeviceIntRec) + sizeof(SpriteInfoRec)));
    if (!device) return nullptr;
    if (!dixAllocatePrivates(&device->devPrivates, PRIVATE_DEVICE)) {
        free(device);
        return nullptr;
    }
    device->id = id;
    device->deviceProc = deviceProc;
    // Makes EnableDevice attach the device to the core keyboard instead of leaving it floating.
    device->coreEvents = TRUE;
    device->spriteInfo = reinterpret_cast<SpriteInfoPtr>(device + 1);
    inputInfo.numDevices++;
    appendTo(&inputInfo.off_devices, device);
    return device;
}

int ActivateDevice(DeviceIntPtr device, Bool) {
    if (!device || !device->deviceProc) return BadImplementation;
    const int ret = device->deviceProc(device, DEVICE_INIT);
    device->inited = ret == Success;
    return ret;
}

void AssignTypeAndName(DeviceIntPtr device, Atom typeAtom, const char* name) {
    if (!device) return;
    device->xinput_type = typeAtom;
    // The old name is freed before the new one is copied, so `name` must not be the device's own
    // string.
    free(device->name);
    device->name = name ? strdup(name) : nullptr;
}

int AttachDevice(ClientPtr, DeviceIntPtr device, DeviceIntPtr master) {
    if (!device || IsMaster(device)) return Success;
    if (master && !IsMaster(master)) return Success;
    SpriteInfoPtr si = device->spriteInfo;
    if (master) {
        // Only a floating device can own its sprite, and it must be released before the pointer is
        // replaced by the master's.
        if (IsFloating(device)) freeOwnSprite(device);
        device->master = master;
        si->sprite = master->spriteInfo->sprite;
        si->paired = master;
        si->spriteOwner = FALSE;
        return Success;
    }
    if (IsFloating(device)) {
        if (device->enabled) return Success;
        // Paired with another device, the sprite is not this device's to free; only the links are
        // reset.
        if (si->paired && si->paired != device) {
            device->master = nullptr;
            si->spriteOwner = FALSE;
            si->paired = device;
            return Success;
        }
        freeOwnSprite(device);
    }
    device->master = nullptr;
    si->spriteOwner = FALSE;
    si->paired = device;
    return Success;
}

DeviceIntPtr GetMaster(DeviceIntPtr device, int which) {
    if (!device) return nullptr;
    DeviceIntPtr master = device;
    if (!IsMaster(device)) {
        // A floating device answers with itself only for the two "or float" requests; for the
        // others, MASTER_ATTACHED included, the result is null.
        if (!device->master) return (which == KEYBOARD_OR_FLOAT || which == POINTER_OR_FLOAT) ? device : nullptr;
        master = device->master;
    }
    if (which == MASTER_ATTACHED) return master;
    // A slave of the master keyboard asked for MASTER_POINTER gives wantKeyboard false and
    // isKeyboard true, so the answer is the keyboard's paired device.
    const bool wantKeyboard = which == MASTER_KEYBOARD || which == KEYBOARD_OR_FLOAT;
    const bool isKeyboard = master->type == MASTER_KEYBOARD;
    return wantKeyboard == isKeyboard ? master : GetPairedDevice(master);
}

DeviceIntPtr GetPairedDevice(DeviceIntPtr device) {
    if (!device) return nullptr;
    // An attached slave's own `paired` is its master, so the step up to the master is needed to
    // reach the other half of the pair.
    if (!IsMaster(device) && device->master) device = device->master;
    return device->spriteInfo ? device->spriteInfo->paired : nullptr;
}

Bool IsFloating(DeviceIntPtr device) { return device && !IsMaster(device) && !GetMaster(device, MASTER_KEYBOARD); }

Bool EnableDevice(DeviceIntPtr device, Bool) {
    if (!device) return FALSE;
    // The link stays valid across AttachDevice, which changes no list.
    DeviceIntPtr* link = findLink(&inputInfo.off_devices, device);
    // Every device of this server is a slave; one without a sprite takes its place
    // under the core device, or stays floating as its own pair while there is none.
    if (device->spriteInfo && !device->spriteInfo->sprite && !IsMaster(device))
        AttachDevice(nullptr, device, device->coreEvents ? coreDeviceFor(device) : nullptr);
    if (!link || !device->inited || !device->deviceProc || device->deviceProc(device, DEVICE_ON) != Success) {
        ErrorF("[dix] couldn't enable device %d\n", device->id);
        return FALSE;
    }
    // The device is unlinked before it is appended, because appendTo clears `next` and the rest of
    // the disabled list would be lost.
    device->enabled = TRUE;
    *link = device->next;
    appendTo(&inputInfo.devices, device);
    return TRUE;
}

Bool DisableDevice(DeviceIntPtr device, Bool) {
    if (!device) return FALSE;
    if (!device->enabled) return TRUE;
    DeviceIntPtr* link = findLink(&inputInfo.devices, device);
    if (!link) return FALSE;
    // Clears last-slave references on both lists, as a disabled device may hold one too.
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices}) {
        for (DeviceIntPtr d = list; d; d = d->next) {
            if (IsMaster(d) && d->lastSlave == device) d->lastSlave = nullptr;
            if (d->last.slave == device) d->last.slave = nullptr;
        }
    }
    device->spriteInfo->paired = nullptr;
    // The driver is called while `enabled` and the sprite are still set; the pairing is already
    // gone.
    if (device->deviceProc) device->deviceProc(device, DEVICE_OFF);
    device->enabled = FALSE;
    // A null sprite is what makes the next EnableDevice attach the device again.
    device->spriteInfo->sprite = nullptr;
    *link = device->next;
    device->next = inputInfo.off_devices;
    inputInfo.off_devices = device;
    device->master = nullptr;
    return TRUE;
}

int dixLookupDevice(DeviceIntPtr* out, int id, ClientPtr, Mask) {
    if (!out) return Success;
    *out = nullptr;
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices}) {
        for (DeviceIntPtr d = list; d; d = d->next) {
            if (d->id == id) {
                *out = d;
                return Success;
            }
        }
    }
    return Success;
}

Bool InitButtonClassDeviceStruct(DeviceIntPtr device, int numButtons, const Atom* labels, const CARD8* map) {
    if (device == nullptr) {
        bugReport("dev == ((void *)0)", __LINE__, __func__);
        return FALSE;
    }
    if (device->button != nullptr) {
        bugReport("dev->button != ((void *)0)", __LINE__, __func__);
        return FALSE;
    }
    // The count is stored in a CARD8, so 255 is the largest that fits.
    if (numButtons >= MAX_BUTTONS) {
        bugReport("numButtons >= 256", __LINE__, __func__);
        return FALSE;
    }
    if (numButtons < 0) numButtons = 0;
    auto* butc = static_cast<ButtonClassPtr>(calloc(1, sizeof(ButtonClassRec)));
    if (!butc) return FALSE;
    butc->numButtons = static_cast<CARD8>(numButtons);
    butc->sourceid = device->id;
    // The identity comes first so that entries beyond the caller's map stay valid: with 3 buttons,
    // 1 to 3 come from `map` and 4 to 255 map to themselves.
    for (int i = 1; i < MAX_BUTTONS; i++) butc->map[i] = static_cast<CARD8>(i);
    if (map)
        for (int i = 1; i <= numButtons; i++) butc->map[i] = map[i];
    // Labels count from 0 while the map counts from 1, so labels[0] belongs to button 1.
    if (labels)
        for (int i = 0; i < numButtons; i++) butc->labels[i] = labels[i];
    device->button = butc;
    return TRUE;
}

DeviceIntPtr PickPointer(ClientPtr) { return inputInfo.pointer; }

DeviceIntPtr PickKeyboard(ClientPtr) { return inputInfo.keyboard; }
