// One Xvfb, with GTK on it, for the whole dialogs test program.
#include <gtest/gtest.h>

#include "support/gtk/gtk_rig.h"

static ::testing::Environment* const kRig =
    ::testing::AddGlobalTestEnvironment(new qortest::GtkRig({"-screen", "0", "1280x1024x24"}));
