// qorc: each layer puts its entries into the records the layers below call through,
// then the process entry runs the client.
#include "engine/client/process_entry.h"
#include "install_layers.h"

int main(int argc, char** argv) {
    qorcInstallLayers();
    return qorClientProcessEntry(argc, argv, kQorcProgram);
}
