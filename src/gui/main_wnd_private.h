// What the main window's construction and its menu commands share inside the module.
#pragma once

#include <gtk/gtk.h>

#include "engine/notify.h"
#include "gui/gui_state.h"

// Sends a notification to the engine (through the test tap first, when one is set).
void mainWndNotify(const EngineNotify* n);
// The same for a caller that holds the connection's read lock (pioGet) with pio.
void mainWndNotifyHeld(PioPtr pio, const EngineNotify* n);
// A widget stored on the main window under its key (null without a main window).
GtkWidget* mainWndItem(const char* name);
// The session configuration the menus follow.
GuiCfgTree mainWndConfig();
// Connects the menu items to their commands.
void mainWndConnectMenus(GtkWidget* window);
