#include "host/signals.h"

#include <signal.h>

#include <csignal>

#include "platform/platform.h"

namespace host::signals {

namespace {

volatile std::sig_atomic_t received = 0;

// Async-signal safe: one store. The first signal wins.
void onSignal(int sig) {
    if (received == 0) received = sig;
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep libraries that do not expect EINTR working; the flag is seen at the
    // next clock point.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        // A shell that started us in the background with SIGINT ignored keeps it so.
        if (old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ}) ::sigaction(sig, &ignore, nullptr);
}

int pending() { return received; }
int exitStatus() { return received ? 128 + received : 0; }

void exitIfPending() {
    if (received) platform::exitToDos(128 + received);
}

}  // namespace host::signals
