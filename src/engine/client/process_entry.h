// The process entry of both programs: the interface language from "-lang", the debugging
// hooks, the text domain, then the client main in a loop.  After a run that lost its
// session (or ended locked) the loop asks for the unlock password or shows the
// reconnect window, waits, and runs the client main again with an argument list that
// resumes the session.
//
// Threads: the GUI thread (the process's main thread), between runs of the client
// main, when no engine thread exists.
#pragma once

#include <cstdint>

#include "engine/client/client_program.h"

struct LanguageTranslationEntry {
    const char* from;  // the code given with "-lang"
    const char* to;    // its locale
};
// Ends with a record whose `from` is null.
extern const LanguageTranslationEntry languageTranslationTable[];

// The first "-lang" among the arguments (from the second): when the next argument is
// a code of the table (exact case), prints "lang=<locale>" and sets LANG, LANGUAGE
// and LC_ALL to the locale.  Returns the locale, or null when nothing was changed.
const char* languageTranslate(int argc, char** argv);

// The argument list of the next run: 13 entries, owned here (rebuild_argv frees the
// previous ones).
#define NEW_ARGV_ENTRIES 13
extern char* new_argv[NEW_ARGV_ENTRIES];
extern char* prog_name;
void rebuild_argv();

// State of the loop.
extern uint64_t time_first_tried;  // wall-clock seconds of the first attempt after a loss
extern int reconnect_retry;         // attempts since the loss

// True when the client main is to run again.  Drives the unlock prompt and the
// reconnect window; the unlock prompt ends the process with status 0 when it is
// cancelled or fails three times.
bool CONNmngrAutoReconnectCheckContinue();

// The unlock prompt: up to three tries of the entry dialog.  1 when the password
// unlocked the session, 0 when the prompt was cancelled or failed three times (the
// caller then ends the process with status 0).
int getPassword();

// The whole process of the program that `program` describes (kept for the process's
// life): returns the exit status.
int qorClientProcessEntry(int argc, char** argv, const ClientProgram& program);

// The record of the running program (kQorcProgram before the entry runs).
const ClientProgram& clientProgram();

// Test seam: the clock of the loop in milliseconds of the wall clock (null restores
// the real one).
void processEntrySetClockForTest(uint64_t (*nowMs)());
