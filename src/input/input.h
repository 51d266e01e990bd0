// The embedded X server's input devices: a small registry of numbered device records
// (ids 2 to 39) in an enabled and a disabled list, with the attachment and pairing
// rules of slaves and masters, the core keyboard and pointer pickers and the button
// class.  Key and pointer input never passes through these records (it goes from
// the GUI straight to the server, input/injection.h); the records exist so that the
// keyboard description can hang on the keyboard and the session's mapping requests
// can be answered.  Engine thread only: the lists are plain globals.
#pragma once

#include "xserver/include/dixstruct.h"
#include "xserver/include/misc.h"

typedef struct _DeviceIntRec DeviceIntRec, *DeviceIntPtr;
typedef struct _SpriteInfoRec SpriteInfoRec, *SpriteInfoPtr;
typedef struct _ButtonClassRec ButtonClassRec, *ButtonClassPtr;

// The driver procedure of a device: called with one of the codes below; an X status.
typedef int (*DeviceProc)(DeviceIntPtr device, int what);

// Driver procedure codes.
#define DEVICE_INIT 0
#define DEVICE_ON 1
#define DEVICE_OFF 2
#define DEVICE_CLOSE 3

// Device types (`type` of the record); any other value is a slave.
#define MASTER_POINTER 1
#define MASTER_KEYBOARD 2
#define SLAVE 3

// `which` of GetMaster.
#define MASTER_ATTACHED 4    // the attached master, whatever its type
#define KEYBOARD_OR_FLOAT 5  // the master keyboard, or a floating device itself
#define POINTER_OR_FLOAT 6   // the master pointer, or a floating device itself

// Ids handed out: 2 up to (not including) MAXDEVICES; 0 and 1 are never given.
#define MAXDEVICES 40
#define MAX_BUTTONS 256

// A new device record with the lowest free id, appended to the disabled list, or
// null when every id is in use or memory runs out.  `autoStart` is not used.
DeviceIntPtr AddInputDevice(ClientPtr client, DeviceProc deviceProc, Bool autoStart);
// Runs the driver's init; `inited` becomes true exactly when it answered Success.
// BadImplementation for a null device or one without a driver procedure.
int ActivateDevice(DeviceIntPtr device, Bool sendEvent);
// Moves an initialised device from the disabled to the enabled list after its driver
// agreed to be switched on; false (logged) otherwise.
Bool EnableDevice(DeviceIntPtr device, Bool sendEvent);
// Switches an enabled device off and moves it to the front of the disabled list.
// True for a device that is not enabled; false when it is not on the enabled list.
Bool DisableDevice(DeviceIntPtr device, Bool sendEvent);
// Sets the type atom and an owned copy of the name.
void AssignTypeAndName(DeviceIntPtr device, Atom typeAtom, const char* name);
// Attaches a slave to a master (master null: detaches it).  Always Success.
int AttachDevice(ClientPtr client, DeviceIntPtr device, DeviceIntPtr master);
DeviceIntPtr GetMaster(DeviceIntPtr device, int which);
DeviceIntPtr GetPairedDevice(DeviceIntPtr device);
// A slave without a master keyboard.
Bool IsFloating(DeviceIntPtr device);
Bool IsMaster(DeviceIntPtr device);
// Always Success; *out is null when no device has the id (callers test it).
int dixLookupDevice(DeviceIntPtr* out, int id, ClientPtr client, Mask access);
// Gives the device a button class: map entries 1 to numButtons from `map` (indexed
// from 1; null: the identity), the rest the identity, the first numButtons labels
// (null: none).  False for a null device, one that has a button class already, 256
// buttons or more (each logged as a BUG), or no memory.
Bool InitButtonClassDeviceStruct(DeviceIntPtr device, int numButtons, const Atom* labels, const CARD8* map);
// The core devices; the client is not consulted.
DeviceIntPtr PickPointer(ClientPtr client);
DeviceIntPtr PickKeyboard(ClientPtr client);
