// The user settings: the JSON object of "settings.jcfg" in the user directory
// (window geometry, tray state, XDMCP history, print command...).  Loaded on first
// use, changed by the set operations, written back whole, discarded at the end of
// every client-main run.
//
// Threads: one mutex guards cfgSettings for the GUI and the engine thread.  The
// members that SETTINGSgetItem and SETTINGSgetString hand out stay valid until their
// key is replaced or the settings are cleaned up.
#pragma once

#include <cjson/cJSON.h>

#include <string>

// Parses a file: the value, an empty object when it cannot be read or parsed, or
// null when it cannot be opened.
cJSON* ReadCfgFile(const char* path);

// "<user directory>/settings.jcfg".
const char* getQORSettingsFilePath();

void SETTINGSread();
cJSON* SETTINGSgetItem(const char* key);
const char* SETTINGSgetString(const char* key, const char* def);
int SETTINGSgetInt(const char* key);
void SETTINGSsetInt(const char* key, int value);
// Always takes ownership of the item (deleted when the settings are not loaded).
void SETTINGSsetItem(const char* key, cJSON* item);
void GUIsaveDefaultPrintCommand(const char* command);
// The "PrintCommand" setting when it is a non-empty text, else "lpr %files%".
std::string GUIgetDefaultPrintCommand();
void SETTINGSsave();
void SETTINGScleanup();

// The Kerberos libraries a Kerberos login loads (empty: the system's defaults).
#define KERBEROS_LIBRARY_SIZE 256
extern char KerberosGSSLibrary[KERBEROS_LIBRARY_SIZE];
extern char KerberosKRB5Library[KERBEROS_LIBRARY_SIZE];
// Copies the settings' "GSSLibrary" and "KRB5Library" (at most 255 characters each)
// into the two names when both are non-empty texts; otherwise leaves both unchanged:
// one library of a pair without the other would not load together.
void SETTINGSreadKerberosLibraries();

// Test seam: called after the new contents are written to the temporary file and
// before it replaces "settings.jcfg".
void SETTINGSsetSaveHookForTest(void (*hook)());
