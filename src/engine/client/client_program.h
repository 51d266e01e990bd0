// What differs between the two programs at the process entry and in the client main.
// Each program passes its own record to qorClientProcessEntry; the record is read on
// the GUI thread only, before and during each run of the client main.
#pragma once

struct ClientProgram {
    // Sets "GDK_BACKEND" to "x11" before GTK starts and skips the Wayland test of the
    // display: a program that draws through the X display's own protocol cannot run
    // on a Wayland display, so GTK must open the X display (or fail to) whatever the
    // desktop is.
    bool forceX11Backend;
    // Reads "GSSLibrary" and "KRB5Library" of the user settings into the Kerberos
    // library names of the engine at the start of every run.
    bool kerberosFromSettings;
};

// qorc: GTK chooses its back end; on a Wayland desktop the embedded server's seat
// back end takes the input.
inline constexpr ClientProgram kQorcProgram{false, false};
