// A publisher in a process of its own, for the last-will test: it connects,
// says "connected" on standard output, and waits to be killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/mqtt/MqttPublisher.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL CLIENT-ID STORE\n", argv[0]);
        return 2;
    }
    MqttSettings settings;
    std::string error;
    if (!parse_broker_url(argv[1], settings.broker, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    settings.client_id = argv[2];
    settings.store_path = argv[3];
    settings.device_id = 7;
    settings.keepalive = std::chrono::seconds(5);
    MqttPublisher::Hooks hooks;
    hooks.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const std::unique_ptr<MqttPublisher> publisher = MqttPublisher::start(settings, hooks, error);
    if (!publisher) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (!publisher->wait_for([](const PublisherStatus& s) { return s.connected; }, deadline))
        return 1;
    std::printf("connected\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
