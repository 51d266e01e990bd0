// The Print Manager: the window that lists the server's print spool and prints the
// selected files with an editable print command, saves them to the local disk or
// deletes them on the server.  Opened by the spool conversation (print_spool.h),
// never from a menu; its entries are declared there, in namespace spool.
#pragma once

#include "dialogs/print_spool.h"
