#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/mqtt/MqttSettings.h"

// Debian's mosquitto on 127.0.0.1 at a free port, with a configuration of
// the test's own in the test's directory, logging everything to a file
// there. Stopped by its process id on every path; started again, it takes
// the same port, and with persistence what it saved.
class MosquittoBroker {
public:
    struct Options {
        bool persistence = false;
        // A password file with this one account, and no anonymous clients.
        std::optional<MqttCredentials> account;
        // TLS only, with a certificate for 127.0.0.1 and localhost from a CA
        // of the test's own (ca_file()).
        bool tls = false;
    };

    MosquittoBroker(std::string dir, Options options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    bool start(std::string& error);
    // SIGTERM (it saves its persistence then), waited for.
    void stop();
    // SIGSTOP: connections stay open and nothing is answered.
    void freeze();
    // SIGKILL, reaped: connections drop as in a crash, nothing is saved.
    void kill_now();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    std::string url() const;
    const std::string& ca_file() const { return ca_file_; }
    // A CA that signed nothing of this broker's.
    const std::string& other_ca_file() const { return other_ca_file_; }
    const Options& options() const { return options_; }

    // What Debian's clients need to reach it: host, port and the account.
    std::vector<std::string> client_options() const;

    // What it has logged so far, and waiting for a text to appear there.
    std::string log() const;
    bool wait_for_log(const std::string& text,
                      std::chrono::steady_clock::time_point deadline) const;

private:
    bool write_config(std::string& error);
    bool launch(std::string& error);

    std::string dir_;
    Options options_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string config_;
    std::string log_file_;
    std::string ca_file_;
    std::string other_ca_file_;
};

// Runs a program to its end (for openssl and mosquitto_passwd); its output
// goes to `output`. False, with what it said, unless it exited 0.
bool run_program(const std::vector<std::string>& argv, const std::string& output,
                 std::string& error);

// In `dir`: a test CA (ca.crt), another CA (other-ca.crt) and a server
// certificate the first signed for localhost and 127.0.0.1 (server.crt,
// server.key), made with the openssl program.
bool make_certificates(const std::string& dir, std::string& error);

// Publishes `payload` on `topic` at QoS 1 with Debian's mosquitto_pub and
// returns once the broker has acknowledged it; what it said goes to `output`.
bool mosquitto_pub(const MosquittoBroker& broker, const std::string& topic,
                   const std::string& payload, bool retain, const std::string& output,
                   std::string& error);

// A generous bound on waiting for a process or a message on a loaded
// machine: only for not hanging when something is wrong.
inline std::chrono::steady_clock::time_point patience() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}
