/*
 * Keeps the two installed tables as atomic pointers; the release store of an install pairs with
 * the acquire load of a getter, so a thread that sees a table also sees its contents.
 */
#include "engine/plova_handlers.h"

#include <atomic>

namespace {
std::atomic<const PlovaHandlerLayer*> handlerLayer{nullptr};
std::atomic<const PlovaSessionHooks*> sessionHooks{nullptr};
}  // namespace

void plovaInstallHandlerLayer(const PlovaHandlerLayer* layer) { handlerLayer.store(layer, std::memory_order_release); }
const PlovaHandlerLayer* plovaHandlerLayer() { return handlerLayer.load(std::memory_order_acquire); }
void plovaInstallSessionHooks(const PlovaSessionHooks* hooks) { sessionHooks.store(hooks, std::memory_order_release); }
const PlovaSessionHooks* plovaSessionHooks() { return sessionHooks.load(std::memory_order_acquire); }
