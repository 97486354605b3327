#include "tools/host/StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "tools/host/LineTransport.h"

StopSignals& StopSignals::start() {
    static StopSignals* signals = [] {
        auto* made = new StopSignals;  // the thread that takes them never ends
        made->take();
        return made;
    }();
    return *signals;
}

void StopSignals::take() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
        for (int count = 0;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR1) {
                table_requested_ = true;
                continue;
            }
            if (count++ > 0) {
                const pid_t child = child_.load();
                if (child > 0) kill(child, SIGTERM);
                _exit(128 + sig);
            }
            requested_ = true;
            std::lock_guard<std::mutex> lock(watch_mutex_);
            if (transport_) transport_->interrupt();
        }
    }).detach();
}
