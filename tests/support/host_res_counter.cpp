/*
 * Asks the X server for its client list, finds the client with the given resource-id base and sums
 * its resources by type name. The connection is opened and closed within the call, so the counting
 * client is itself on the server while it counts, under its own base.
 */
#include "support/host_res_counter.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace qortest {

bool hostResourceCounts(const std::string& display, uint32_t resourceBase, std::map<std::string, int>* counts) {
    counts->clear();
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    bool ok = false;
    if (xcb_res_query_clients_reply_t* clients = xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr)) {
        // Set before the search, so a base that matches no client gives true with an empty map.
        ok = true;
        const xcb_res_client_t* list = xcb_res_query_clients_clients(clients);
        const int n = xcb_res_query_clients_clients_length(clients);
        for (int i = 0; i < n; i++) {
            if (list[i].resource_base != resourceBase) continue;
            xcb_res_query_client_resources_reply_t* res =
                xcb_res_query_client_resources_reply(c, xcb_res_query_client_resources(c, resourceBase), nullptr);
            if (!res) {
                ok = false;
                break;
            }
            const xcb_res_type_t* types = xcb_res_query_client_resources_types(res);
            const int k = xcb_res_query_client_resources_types_length(res);
            for (int t = 0; t < k; t++) {
                // The number serves as the key when the server gives no name for the type.
                std::string name = std::to_string(types[t].resource_type);
                if (xcb_get_atom_name_reply_t* a =
                        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, types[t].resource_type), nullptr)) {
                    name.assign(xcb_get_atom_name_name(a), static_cast<size_t>(xcb_get_atom_name_name_length(a)));
                    free(a);
                }
                if (types[t].count) (*counts)[name] += static_cast<int>(types[t].count);
            }
            free(res);
        }
        free(clients);
    }
    xcb_disconnect(c);
    return ok;
}

}  // namespace qortest
