// The print command of the client's printing and the GTK print dialog it may ask
// first.  The command is a shell command line with the placeholder "%files%" where
// the files go; each path enters it as one literal shell word, so that a name
// holding blanks, quotes or shell syntax is passed to the command as it is and
// never runs as part of the command line.
//
// Threads: GUI thread only (get_printer runs a dialog; preparePrintCommand is pure).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// The default command and its placeholder.
inline constexpr const char* szDefaultPrintCommand = "lpr %files%";
inline constexpr const char* szPrintCommandFlag = "%files%";

// The command line for the files of dir: the text before the first "%files%", one
// blank, then for every name the path dir "/" name quoted as one shell word and
// followed by one blank, then the text after "%files%".  A command without the
// placeholder gets the paths at its end in the same way.
std::string preparePrintCommand(const char* command, const char* dir, const std::vector<std::string>& names);

// Runs the command line of preparePrintCommand through the shell and, when it fails,
// tells the user over parent: the command's last output line, else its exit status.
// The command's result.
int runPrintCommand(const char* command, const char* dir, const std::vector<std::string>& names, GtkWidget* parent);

// What the print dialog chose.
struct PrinterChoice {
    std::string printer;  // the printer's name
    int copies = 1;
};

// Asks for a printer with the GTK print dialog (no parent).  True when the user
// pressed Print on a named printer; false for Cancel, for a preview and when no
// printer was chosen.  The dialog's own print run is stopped before it begins, so
// nothing is printed by it: the files are printed with the print command.
bool get_printer(PrinterChoice* choice);
