#include "machine/cpu.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace machine::cpu {

namespace {
std::recursive_mutex flagLock;
std::atomic<bool> foregroundFlag{true};
thread_local bool interruptContext = false;
std::atomic<void (*)()> idleHook{nullptr};
}  // namespace

void lock() { flagLock.lock(); }
void unlock() { flagLock.unlock(); }

bool foregroundInterruptsEnabled() { return foregroundFlag.load(); }
bool inInterruptContext() { return interruptContext; }

void runInterrupt(void (*handler)()) {
    std::lock_guard<std::recursive_mutex> held(flagLock);
    bool outer = interruptContext;
    interruptContext = true;
    handler();
    interruptContext = outer;
}

void setIdleHook(void (*hook)()) { idleHook.store(hook); }

void reset() {
    // A run that ended with its interrupts off (a test's exit handler) still holds the flag.
    if (!foregroundFlag.load() && !interruptContext) {
        foregroundFlag.store(true);
        flagLock.unlock();
    }
    idleHook.store(nullptr);
}

}  // namespace machine::cpu

namespace platform {

using namespace machine::cpu;

// A handler runs with its own flag off from start to end; what it does with the flag changes nothing.
void disableInterrupts() {
    if (interruptContext) return;
    if (foregroundFlag.load()) {
        flagLock.lock();
        foregroundFlag.store(false);
    }
}

void enableInterrupts() {
    if (interruptContext) return;
    if (!foregroundFlag.load()) {
        foregroundFlag.store(true);
        flagLock.unlock();
    }
}

bool saveAndDisableInterrupts() {
    if (interruptContext) return false;
    bool was = foregroundFlag.load();
    disableInterrupts();
    return was;
}

void restoreInterrupts(bool wereEnabled) {
    if (wereEnabled) enableInterrupts();
}

void idle() {
    if (auto hook = idleHook.load()) {
        hook();
    } else {
        std::this_thread::yield();
    }
}

}  // namespace platform

#if defined(__SANITIZE_THREAD__)
// Under Xvfb the window draws through Mesa's software GL driver, which is not instrumented: its
// worker threads' own locking would be reported as races of ours.
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\n"; }
#endif
