// qorc: each layer puts its entries into the records the layers below call through,
// then the process entry runs the client.
#include "ddx/ddx_install.h"
#include "engine/xstart/process_entry.h"
#include "engine/xstart/xstart.h"
#include "gui/gui_install.h"
#include "input/input_install.h"

int main(int argc, char** argv) {
    xstartInstall();
    ddxInstall();
    inputInstall();
    guiInstall();
    return qorcProcessEntry(argc, argv);
}
