/*
 * Turns process signals into flags and calls that the running host can act on. take() blocks the
 * signals and starts a detached thread that waits for them with sigwait. That thread sets flags
 * for others to poll, and on the first stop signal also interrupts the transport given to watch().
 */
#include "tools/host/run/StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "tools/host/run/ServiceNotify.h"
#include "tools/host/views/Console.h"
#include "tools/line/LineTransport.h"

using line::LineTransport;

StopSignals& StopSignals::start(bool take_hangup) {
    // Built once: take_hangup counts on the first call and is ignored on later ones.
    static StopSignals* signals = [take_hangup] {
        auto* made = new StopSignals;  // the thread that takes them never ends
        made->take(take_hangup);
        return made;
    }();
    return *signals;
}

void StopSignals::watch(LineTransport* transport) {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    transport_ = transport;
}

void StopSignals::take(bool take_hangup) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    if (take_hangup) sigaddset(&set, SIGHUP);
    // Must come before the thread starts: it inherits this mask, and sigwait needs the signals
    // blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
        for (int count = 0;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR1) {
                table_requested_ = true;
                continue;
            }
            if (sig == SIGHUP) {
                // What the host runs with is read once, at start; half a
                // reload would leave the line, the store and the broker out
                // of step with the file.
                say("vorlan-host: SIGHUP: reloading is not supported; nothing changed. A restart "
                    "applies the configuration (systemctl restart vorlan-host@NAME)");
                continue;
            }
            // Only SIGINT and SIGTERM get this far to be counted; a second one exits with 128 plus
            // its number, 130 for SIGINT.
            if (count++ > 0) {
                const pid_t child = child_.load();
                if (child > 0) kill(child, SIGTERM);
                _exit(128 + sig);
            }
            // Set before the interrupt, so a thread woken by it already finds requested() true.
            requested_ = true;
            ServiceNotify::get().stopping();
            std::lock_guard<std::mutex> lock(watch_mutex_);
            if (transport_ != nullptr) transport_->interrupt();
        }
    }).detach();
}
