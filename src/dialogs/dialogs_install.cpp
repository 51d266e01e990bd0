#include "dialogs/dialogs_install.h"

void dialogsInstall() {}
