#include "tests/support/MosquittoBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/FixtureText.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/ChildProcess.h"

namespace {

// A port nobody listens on now; the broker may still lose it to another
// process before it binds, so start() tries a few.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string user_name() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_name : "root";
}

}  // namespace

bool run_program(const std::vector<std::string>& argv, const std::string& output,
                 std::string& error) {
    const pid_t pid = spawn_child(argv,
                                  {ChildStream::file(STDOUT_FILENO, output),
                                   ChildStream::file(STDERR_FILENO, output + ".err")},
                                  true, error);
    if (pid < 0) return false;
    const std::optional<int> status = wait_child(pid, patience());
    if (!status) stop_child(pid, std::chrono::milliseconds(1000));
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
    error = argv[0] + " failed: " + file_text(output + ".err");
    return false;
}

MosquittoBroker::MosquittoBroker(std::string dir, Options options)
    : dir_(std::move(dir)), options_(std::move(options)) {}

MosquittoBroker::~MosquittoBroker() { stop(); }

std::string MosquittoBroker::url() const {
    return std::string(options_.tls ? "mqtts://" : "mqtt://") +
           "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> MosquittoBroker::client_options() const {
    std::vector<std::string> options = {"-h", "127.0.0.1", "-p", std::to_string(port_)};
    if (options_.account)
        options.insert(options.end(),
                       {"-u", options_.account->user, "-P", options_.account->password});
    if (options_.tls) options.insert(options.end(), {"--cafile", ca_file_});
    return options;
}

std::string MosquittoBroker::log() const { return file_text(log_file_); }

bool MosquittoBroker::wait_for_log(const std::string& text,
                                   std::chrono::steady_clock::time_point deadline) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, deadline);
}

bool MosquittoBroker::write_config(std::string& error) {
    config_ = dir_ + "/mosquitto.conf";
    log_file_ = dir_ + "/mosquitto.log";
    std::ostringstream conf;
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "user " << user_name() << "\n"
         << "log_dest file " << log_file_ << "\n"
         << "log_type all\n";
    if (options_.persistence) conf << "persistence true\npersistence_location " << dir_ << "/\n";
    if (options_.account) {
        const std::string passwords = dir_ + "/passwords";
        std::ofstream(passwords) << options_.account->user << ":" << options_.account->password
                                 << "\n";
        // Hashed in place, so the password is on no command line.
        if (!run_program({"/usr/bin/mosquitto_passwd", "-U", passwords}, dir_ + "/passwd.out",
                         error))
            return false;
        conf << "allow_anonymous false\npassword_file " << passwords << "\n";
    } else {
        conf << "allow_anonymous true\n";
    }
    if (options_.tls) {
        conf << "cafile " << ca_file_ << "\ncertfile " << dir_ << "/server.crt\nkeyfile " << dir_
             << "/server.key\n";
    }
    std::ofstream(config_) << conf.str();
    return true;
}

bool make_certificates(const std::string& dir, std::string& error) {
    const std::string openssl = "/usr/bin/openssl";
    const std::string out = dir + "/openssl.out";
    std::ofstream(dir + "/san.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::vector<std::vector<std::string>> steps = {
        {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.crt", "-days", "2", "-subj",
         "/CN=vorlan test CA"},
        {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", dir + "/other-ca.key", "-out", dir + "/other-ca.crt", "-days", "2",
         "-subj", "/CN=another CA"},
        {openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=localhost"},
        {openssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.crt", "-CAkey",
         dir + "/ca.key", "-CAcreateserial", "-out", dir + "/server.crt", "-days", "2", "-extfile",
         dir + "/san.cnf"},
    };
    for (const auto& step : steps)
        if (!run_program(step, out, error)) return false;
    return true;
}

bool MosquittoBroker::launch(std::string& error) {
    pid_ = spawn_child({"/usr/sbin/mosquitto", "-c", config_},
                       {ChildStream::file(STDOUT_FILENO, dir_ + "/mosquitto.out"),
                        ChildStream::file(STDERR_FILENO, dir_ + "/mosquitto.err")},
                       true, error);
    if (pid_ < 0) return false;
    bool ended = false;
    const bool settled = wait_until(
        [&] {
            if (accepts(port_)) return true;
            ended = wait_child(pid_, std::chrono::steady_clock::now()).has_value();
            return ended;
        },
        patience());
    if (settled && !ended) return true;
    if (ended) {
        pid_ = -1;
        error = "mosquitto ended: " + file_text(dir_ + "/mosquitto.err") + log();
        return false;
    }
    stop();
    error = "mosquitto did not listen on port " + std::to_string(port_);
    return false;
}

bool MosquittoBroker::start(std::string& error) {
    if (port_ != 0) return launch(error);  // again, where it was
    if (options_.tls) {
        if (!make_certificates(dir_, error)) return false;
        ca_file_ = dir_ + "/ca.crt";
        other_ca_file_ = dir_ + "/other-ca.crt";
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        if (!write_config(error)) return false;
        if (launch(error)) return true;
    }
    return false;
}

void MosquittoBroker::freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void MosquittoBroker::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_child(pid_, patience());
    pid_ = -1;
}

void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    stop_child(pid_, std::chrono::seconds(10));
    pid_ = -1;
}

bool mosquitto_pub(const MosquittoBroker& broker, const std::string& topic,
                   const std::string& payload, bool retain, const std::string& output,
                   std::string& error) {
    std::vector<std::string> argv = {
        "/usr/bin/mosquitto_pub", "-q", "1", "-t", topic, "-m", payload};
    const std::vector<std::string> reach = broker.client_options();
    argv.insert(argv.end(), reach.begin(), reach.end());
    if (retain) argv.push_back("-r");
    return run_program(argv, output, error);
}
