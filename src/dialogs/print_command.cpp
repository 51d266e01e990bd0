/*
 * Builds a print command line from file names and runs it, and separately asks for a printer with
 * a GTK dialog. runPrintCommand runs the text that preparePrintCommand builds and shows a message
 * when the result is not zero. get_printer lends a PrintRun on its stack to two signal handlers,
 * which note what the user did while the dialog runs; the answer is then worked out from those
 * notes and the run's own result.
 */
#include "dialogs/print_command.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/utils.h"
#include "gui/message_box.h"

std::string preparePrintCommand(const char* command, const char* dir, const std::vector<std::string>& names) {
    const std::string text = command ? command : "";
    // Just the first placeholder is replaced; a second one stays in the tail added at the end.
    // With "lpr %files%", dir "/tmp" and the name "a b", the line is "lpr", two blanks, '/tmp/a b'
    // in its quotes and a closing blank.
    const size_t at = text.find(szPrintCommandFlag);
    std::string line = at == std::string::npos ? text : text.substr(0, at);
    line += ' ';
    for (const std::string& name : names) {
        std::string path = dir ? dir : "";
        // A null or empty dir gives "/" and the name, a path from the root.
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        gchar* word = g_shell_quote(path.c_str());
        line += word;
        line += ' ';
        g_free(word);
    }
    if (at != std::string::npos) line += text.substr(at + strlen(szPrintCommandFlag));
    return line;
}

int runPrintCommand(const char* command, const char* dir, const std::vector<std::string>& names, GtkWidget* parent) {
    const std::string line = preparePrintCommand(command, dir, names);
    const int result = UTILSrunCommand(line.c_str());
    if (result != 0) {
        const char* last = UTILSgetCommandRunErrMsg();
        if (last && *last)
            ShowMessage(parent, 0, POPUP_PARENT, last);
        else
            ShowMessagef(parent, 0, POPUP_PARENT, "Print command failed with exit status %d", result);
    }
    return result;
}

namespace {

struct PrintRun {
    bool preview = false;
    bool began = false;
    std::string printer;
    int copies = 1;
};

// The user chose Preview: noted, and GTK shows its own preview.
gboolean preview(GtkPrintOperation*, GtkPrintOperationPreview*, GtkPrintContext*, GtkWindow*, gpointer run) {
    static_cast<PrintRun*>(run)->preview = true;
    return FALSE;
}

// The user pressed Print: the choice is kept and the run stopped before any page.
void beginPrint(GtkPrintOperation* op, GtkPrintContext*, gpointer p) {
    auto* run = static_cast<PrintRun*>(p);
    run->began = true;
    if (GtkPrintSettings* s = gtk_print_operation_get_print_settings(op)) {
        const char* name = gtk_print_settings_get_printer(s);
        run->printer = name ? name : "";
        run->copies = gtk_print_settings_get_n_copies(s);
    }
    gtk_print_operation_cancel(op);
}

}  // namespace

bool get_printer(PrinterChoice* choice) {
    PrintRun run;
    GtkPrintOperation* op = gtk_print_operation_new();
    // beginPrint sets no page count, so it must be set before the run starts.
    gtk_print_operation_set_n_pages(op, 1);
    g_signal_connect(op, "preview", G_CALLBACK(preview), &run);
    g_signal_connect(op, "begin-print", G_CALLBACK(beginPrint), &run);
    GError* error = nullptr;
    const GtkPrintOperationResult result =
        gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, nullptr, &error);
    if (error) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print dialog: %s\n", error->message);
        g_error_free(error);
    }
    // Covers a run in which beginPrint stored no printer name.
    if (run.printer.empty()) {
        if (GtkPrintSettings* s = gtk_print_operation_get_print_settings(op)) {
            const char* name = gtk_print_settings_get_printer(s);
            if (name) run.printer = name;
        }
    }
    g_object_unref(op);
    // Print was pressed when the run began, whatever the stopped run reports.
    const bool chosen = (result == GTK_PRINT_OPERATION_RESULT_APPLY || run.began) && !run.preview &&
                        !run.printer.empty() && run.printer != "(null)";
    // On a false result the caller's choice stays untouched.
    if (chosen && choice) {
        choice->printer = run.printer;
        choice->copies = run.copies;
    }
    return chosen;
}
