// The embedded X server and the host display layer in one program: the server's
// resource and window entry points and the display layer's namesakes are distinct
// functions, and the headers of both compile side by side.
#include <gtest/gtest.h>

#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

TEST(BothSides, NamesakesAreDistinctFunctions) {
    const void* server[] = {reinterpret_cast<const void*>(&::AddResource), reinterpret_cast<const void*>(&::FreeResource),
                            reinterpret_cast<const void*>(&::MapWindow), reinterpret_cast<const void*>(&::ConfigureWindow)};
    const void* ours[] = {reinterpret_cast<const void*>(&qorx::AddResource),
                          reinterpret_cast<const void*>(&qorx::FreeResource),
                          reinterpret_cast<const void*>(&qorx::MapWindow),
                          reinterpret_cast<const void*>(&qorx::ConfigureWindow)};
    for (int i = 0; i < 4; i++) EXPECT_NE(server[i], ours[i]) << i;
}
