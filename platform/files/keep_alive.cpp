#include "platform/files/keep_alive.h"

namespace mirvo {
namespace {

KeepAliveHooks hooks;

}  // namespace

void setKeepAliveHooks(const KeepAliveHooks& installed) {
    hooks = installed;
}

void keepAlive() {
    keepScreenAlive();
    if (interruptPending()) actOnInterrupts();
}

void keepScreenAlive() {
    if (hooks.repaintIfDue != nullptr) hooks.repaintIfDue();
}

bool interruptPending() {
    return hooks.interruptPending != nullptr && hooks.interruptPending();
}

void actOnInterrupts() {
    if (hooks.actOnInterrupts != nullptr) hooks.actOnInterrupts();
}

}  // namespace mirvo
