// The processor's interrupt flag, kept as a lock so that two host threads behave like one CPU:
// the foreground holds it while its interrupts are disabled, the interrupt context holds it while
// a handler runs, and every foreground call into a device takes it for the length of the call.
#pragma once

namespace machine::cpu {

void lock();
void unlock();

struct DeviceLock {
    DeviceLock() { lock(); }
    ~DeviceLock() { unlock(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
};

// Whether the foreground would take an interrupt now (its flag on). Read by the interrupt
// controller when it decides on delivery.
bool foregroundInterruptsEnabled();
// True on the thread that is running an interrupt handler, while it runs it.
bool inInterruptContext();

// Runs handler as an interrupt: the lock is held, the context's own flag is off. The caller has
// already checked that the foreground's flag is on (or holds the lock, which proves it).
void runInterrupt(void (*handler)());

// What platform::idle does: in the offline clock a clock point, in the realtime clock a short pause.
void setIdleHook(void (*hook)());

// Interrupts on, no hook (tests).
void reset();

}  // namespace machine::cpu
