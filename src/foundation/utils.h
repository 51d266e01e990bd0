// Small operating-system helpers: path and string builders, directory and file
// helpers for the user directories, the external command runner and its last output
// line, the process's last error text, descriptor flags, sleeping, and a doubly
// linked pointer list.  Every returned string is newly allocated (free() it) and null
// when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>

// Joins the count components with "/": null components are skipped, a component after
// the first loses one leading "/", and a "/" follows every component but the last
// unless the text already ends with one.
char* buildPath(int count, ...);
// Concatenates the count texts; null texts are skipped.
char* buildString(int count, ...);
// Copies at most size - 1 characters and always terminates (nothing is written when
// size is 0); returns the length of source.
size_t PFSstrlcpy(char* target, const char* source, size_t size);
// The current working directory (up to 4096 bytes), or null.
char* getCurrentDir();
// 1 when the path exists, else 0 (also for null).
int fileExists(const char* path);

// For the user's own directories: 1 when path is a directory afterwards.  Something
// at the path that is not a directory is deleted first; a new directory gets mode 0700.
int UTILSmakeSureDirExist(const char* path);
// For a directory that several local users share (such as ".qorc" in "/tmp"): 1 when
// path is a real directory afterwards (a symbolic link is replaced).  One this user
// owns gets mode 01777; one another user owns is accepted only with the sticky bit.
int UTILSmakeSureSharedDirExist(const char* path);
// For the user's private directory inside a shared one: creates it with mode 0700, or
// accepts an existing one only when it is a real directory (not a symbolic link)
// owned by the process's user; its mode is set to 0700.  1 on success, else 0.
int UTILSmakeSurePrivateDirExist(const char* path);

// The directory part of path: a copy of a path naming a directory; the text before the
// last "/" (empty directly under the root); the current directory for an existing
// name without "/"; null for a null, empty or otherwise unknown path.
char* UTILSdirFromPath(const char* path);

// Runs "<command> 2>&1" through the shell, keeping the last line of its output (at
// most 255 characters) in bufLastErrorStr and as the last error text, and waits for
// it.  Returns its exit status (0 to 255; 128 + signal when killed), -1 when the
// command line cannot be built, -2 when it cannot be started, -3 when its status
// cannot be obtained.
int UTILSrunCommand(const char* command);
extern char bufLastErrorStr[256];
const char* UTILSgetCommandRunErrMsg();

// Keeps a copy of text as the process's last error, not yet taken.
void UTILSsetLastErrorMsg(const char* text);
// The last error text, once: a new copy (free() it), or null when none is waiting.
char* UTILSgetLastErrorMsg();

// Sets or clears O_NONBLOCK, leaving the other flags; nothing when they cannot be read.
void setNonBlocking(int fd, int on);
// Sleeps ms milliseconds, in steps of at most 999999 microseconds.
void MySleep(unsigned ms);

// Doubly linked list of caller-owned pointers; a list is its first node, null when
// empty.  The add operations allocate the nodes; an allocation failure adds nothing.
typedef void* PListDataPtr;
struct PointerListNode {
    PointerListNode* next;
    PointerListNode* prev;
    PListDataPtr data;
};
typedef PointerListNode pln;
typedef PointerListNode* PointerList;

void PLIST_AddToFront(PointerList* list, PListDataPtr data);
void PLIST_AddToEnd(PointerList* list, PListDataPtr data);
