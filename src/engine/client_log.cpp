#include "engine/client_log.h"

int auto_reconnect_attempted = 0;

int CONNmngrAutoReconnectAttempted() { return auto_reconnect_attempted; }
