// Layouts of the input device records (handles and functions: input/input.h).
#pragma once

#include "input/input.h"
#include "xserver/include/privates.h"

// Key class and keyboard feedback: defined with the keyboard description.
typedef struct _KeyClassRec* KeyClassPtr;
typedef struct _KbdFeedbackClassRec* KbdFeedbackPtr;
typedef struct _LedFeedbackClassRec* LedFeedbackPtr;
// A master's sprite; slaves share their master's.
typedef struct _Sprite* SpritePtr;  // the same tag as the screen headers use

struct _ButtonClassRec {
    CARD8 numButtons;
    int sourceid;              // id of the device that owns the class
    CARD8 map[MAX_BUTTONS];    // logical button of each physical button; index 0 unused
    Atom labels[MAX_BUTTONS];  // per button
};

struct _SpriteInfoRec {
    SpritePtr sprite;   // null, or the sprite record
    Bool spriteOwner;   // the device allocated `sprite` and frees it
    DeviceIntPtr paired;
};

typedef struct {
    void* devicePrivate;  // the owner's pointer
    Bool on;              // set by the driver
} DeviceRec;

struct _DeviceIntRec {
    DeviceRec public_;  // `public` in the protocol headers, a keyword here
    DeviceIntPtr next;
    DeviceProc deviceProc;
    Bool inited;
    Bool enabled;
    Bool coreEvents;
    int type;           // MASTER_POINTER, MASTER_KEYBOARD or SLAVE
    Atom xinput_type;
    char* name;         // owned
    int id;
    KeyClassPtr key;
    ButtonClassPtr button;
    KbdFeedbackPtr kbdfeed;
    LedFeedbackPtr leds;
    PrivatePtr devPrivates;
    SpriteInfoPtr spriteInfo;  // in the record's own allocation, right behind it
    DeviceIntPtr master;
    DeviceIntPtr lastSlave;
    struct {
        DeviceIntPtr slave;
    } last;
};

typedef struct {
    int numDevices;             // records made (both lists)
    DeviceIntPtr devices;       // enabled, in enabling order
    DeviceIntPtr off_devices;   // disabled
    DeviceIntPtr keyboard;      // the core keyboard (set by the owner of the devices)
    DeviceIntPtr pointer;       // the core pointer
    DeviceIntPtr all_devices;
    DeviceIntPtr all_master_devices;
} InputInfo;

extern InputInfo inputInfo;
