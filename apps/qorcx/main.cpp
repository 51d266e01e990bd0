// qorcx: each layer puts its entries into the records the layers below call through,
// then the process entry runs the client.
#include "engine/client/process_entry.h"
#include "install_layers.h"
#include "proxy/engine/qorcx_program.h"

int main(int argc, char** argv) {
    qorcxInstallLayers();
    return qorClientProcessEntry(argc, argv, qorx::kQorcxProgram);
}
