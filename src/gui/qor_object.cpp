#include "gui/qor_object.h"

#include <gtk/gtk.h>

#include "gui/root_size.h"

namespace {

std::atomic<QORObject*> qorObject{nullptr};
std::mutex createMutex;  // serialises creation and destruction of the object

}  // namespace

QORObject* GetQORObject() {
    QORObject* o = qorObject.load(std::memory_order_acquire);
    if (o) return o;
    std::lock_guard<std::mutex> g(createMutex);
    o = qorObject.load(std::memory_order_relaxed);
    if (!o) {
        o = new QORObject;
        qorObject.store(o, std::memory_order_release);
    }
    return o;
}

QORObject* qorObjectIfAny() { return qorObject.load(std::memory_order_acquire); }

void InitQORObject() {
    GetQORObject();
    rootSizeWatchMonitors();
}

void DestroyQORObject() {
    std::lock_guard<std::mutex> g(createMutex);
    QORObject* o = qorObject.exchange(nullptr);
    delete o;  // the map's entries go with it; the controllers belong to their windows
}
