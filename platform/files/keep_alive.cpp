/*
 * Forwards calls through function pointers held in two unlocked globals, each replaced whole by
 * its setter.
 */
#include "platform/files/keep_alive.h"

namespace mirvo {
namespace {

KeepAliveHooks hooks;
WalkChores chores;

}  // namespace

void setKeepAliveHooks(const KeepAliveHooks& installed) {
    hooks = installed;
}

void setWalkChores(const WalkChores& installed) {
    // The walk pointer is kept unowned, so it must be cleared before the walk goes away.
    chores = installed;
}

void keepAlive() {
    keepScreenAlive();
    if (interruptPending()) actOnInterrupts();
    if (chores.flush != nullptr) chores.flush(chores.walk);
}

void keepListingAlive() {
    keepScreenAlive();
    if (interruptPending()) actOnInterrupts();
    // Runs in place of flush, not after it.
    if (chores.catchUp != nullptr) chores.catchUp(chores.walk);
}

void keepScreenAlive() {
    if (hooks.repaintIfDue != nullptr) hooks.repaintIfDue();
}

bool interruptPending() {
    // Without this hook keepAlive() never acts, even with actOnInterrupts set.
    return hooks.interruptPending != nullptr && hooks.interruptPending();
}

void actOnInterrupts() {
    if (hooks.actOnInterrupts != nullptr) hooks.actOnInterrupts();
}

}  // namespace mirvo
