#include "tests/support/HeadlessBrowser.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/JsonText.h"
#include "tests/support/ProcStat.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/ChildProcess.h"

#ifndef VORLAN_CHROMIUM
#define VORLAN_CHROMIUM "/usr/bin/chromium"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(HeadlessBrowser::Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

// A descriptor above the ones the child's streams are mapped to, so that no
// mapping overwrites another's source.
int high_fd(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

std::string base64_decode(std::string text) {
    using namespace boost::archive::iterators;
    using Decoder = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
    const std::size_t padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    std::replace(text.begin(), text.end(), '=', 'A');
    std::string bytes(Decoder(text.cbegin()), Decoder(text.cend()));
    bytes.resize(bytes.size() - std::min(padding, bytes.size()));
    return bytes;
}

std::string text_of(const Json::Value& value) {
    if (value.isString()) return value.asString();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

HeadlessBrowser::Deadline browser_deadline(std::size_t page_bytes) {
    return Clock::now() + std::chrono::seconds(120) +
           std::chrono::seconds(30 * static_cast<long long>(page_bytes / 1'000'000));
}

HeadlessBrowser::HeadlessBrowser() = default;

HeadlessBrowser::~HeadlessBrowser() { stop_group(); }

bool HeadlessBrowser::start(Deadline deadline, std::string& error) {
    // A browser that dies mid-write must fail the call, not the test program.
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = std::make_unique<TempDir>();
    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const int child_in = high_fd(commands[0]), child_out = high_fd(answers[1]);
    to_browser_ = high_fd(commands[1]);
    from_browser_ = high_fd(answers[0]);

    std::vector<std::string> argv = {VORLAN_CHROMIUM,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + dir_->file("profile"),
                                     "--remote-debugging-pipe",
                                     "--force-device-scale-factor=1",
                                     "--hide-scrollbars",
                                     "--mute-audio"};
    // Chromium's sandbox needs user namespaces that root does not get here.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("about:blank");
    pid_ = spawn_child(argv,
                       {ChildStream::file(STDIN_FILENO, "/dev/null"),
                        ChildStream::file(STDOUT_FILENO, dir_->file("chromium.out")),
                        ChildStream::file(STDERR_FILENO, dir_->file("chromium.log")),
                        ChildStream::ours(3, child_in), ChildStream::ours(4, child_out)},
                       true, error);
    ::close(child_in);
    ::close(child_out);
    if (pid_ < 0) return false;
    // The browser answers once it is up.
    return call("Browser.getVersion", Json::Value(Json::objectValue), deadline, error, false)
        .has_value();
}

bool HeadlessBrowser::send(const std::string& method, const Json::Value& params, bool in_page,
                           int& id, std::string& error) {
    Json::Value message(Json::objectValue);
    id = next_id_++;
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    if (in_page) message["sessionId"] = session_;
    std::string text = text_of(message);
    text.push_back('\0');
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = method + ": writing to chromium: " + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Json::Value> HeadlessBrowser::receive(Deadline deadline, std::string& error) {
    for (;;) {
        const std::size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            const std::string text = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            Json::Value message;
            std::string parse_error;
            if (!read_json(text, message, parse_error)) {
                error = "chromium sent what is no JSON: " + parse_error;
                return std::nullopt;
            }
            return message;
        }
        pollfd ready{from_browser_, POLLIN, 0};
        const int waited = ::poll(&ready, 1, milliseconds_until(deadline));
        if (waited < 0 && errno == EINTR) continue;
        if (waited == 0) {
            if (Clock::now() >= deadline) {
                error = "no answer from chromium before the deadline";
                return std::nullopt;
            }
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "chromium closed its end of the pipe";
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void HeadlessBrowser::note_event(const Json::Value& message) {
    const std::string method = message.get("method", "").asString();
    const Json::Value& params = message["params"];
    if (method == "Page.loadEventFired" && message.get("sessionId", "").asString() == session_) {
        loaded_ = true;
        return;
    }
    if (method == "Network.requestWillBeSent") {
        requests_.push_back(params["request"]["url"].asString());
        return;
    }
    if (method == "Runtime.exceptionThrown") {
        const Json::Value& details = params["exceptionDetails"];
        const Json::Value& described = details["exception"]["description"];
        page_errors_.push_back("exception: " + (described.isString() ? described.asString()
                                                                     : details["text"].asString()));
        return;
    }
    if (method == "Runtime.consoleAPICalled" && params["type"].asString() == "error") {
        std::string text = "console.error:";
        for (const Json::Value& arg : params["args"])
            text += " " + (arg.isMember("value") ? text_of(arg["value"])
                                                 : arg.get("description", "").asString());
        page_errors_.push_back(text);
        return;
    }
    if (method == "Log.entryAdded" && params["entry"]["level"].asString() == "error")
        page_errors_.push_back("log: " + params["entry"]["text"].asString());
}

std::optional<Json::Value> HeadlessBrowser::call(const std::string& method,
                                                 const Json::Value& params, Deadline deadline,
                                                 std::string& error, bool in_page) {
    int id = 0;
    if (!send(method, params, in_page, id, error)) return std::nullopt;
    for (;;) {
        std::optional<Json::Value> message = receive(deadline, error);
        if (!message) {
            error = method + ": " + error;
            return std::nullopt;
        }
        if (!message->isMember("id")) {
            note_event(*message);
            continue;
        }
        if ((*message)["id"].asInt() != id) continue;
        if (message->isMember("error")) {
            error = method + ": " + text_of((*message)["error"]);
            return std::nullopt;
        }
        return (*message)["result"];
    }
}

bool HeadlessBrowser::open(const std::string& url, int width, int height, Deadline deadline,
                           std::string& error) {
    Json::Value target(Json::objectValue);
    target["url"] = "about:blank";
    const auto created = call("Target.createTarget", target, deadline, error, false);
    if (!created) return false;
    Json::Value attach(Json::objectValue);
    attach["targetId"] = (*created)["targetId"];
    attach["flatten"] = true;
    const auto attached = call("Target.attachToTarget", attach, deadline, error, false);
    if (!attached) return false;
    session_ = (*attached)["sessionId"].asString();
    const Json::Value none(Json::objectValue);
    for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
        if (!call(domain, none, deadline, error)) return false;
    Json::Value metrics(Json::objectValue);
    metrics["width"] = width;
    metrics["height"] = height;
    metrics["deviceScaleFactor"] = 1;
    metrics["mobile"] = false;
    if (!call("Emulation.setDeviceMetricsOverride", metrics, deadline, error)) return false;

    loaded_ = false;
    Json::Value navigate(Json::objectValue);
    navigate["url"] = url;
    const auto navigated = call("Page.navigate", navigate, deadline, error);
    if (!navigated) return false;
    if (navigated->isMember("errorText")) {
        error = url + ": " + (*navigated)["errorText"].asString();
        return false;
    }
    while (!loaded_) {
        std::optional<Json::Value> message = receive(deadline, error);
        if (!message) {
            error = url + ": no load event: " + error;
            return false;
        }
        if (!message->isMember("id")) note_event(*message);
    }
    return true;
}

std::optional<Json::Value> HeadlessBrowser::evaluate(const std::string& expression,
                                                     Deadline deadline, std::string& error) {
    Json::Value params(Json::objectValue);
    params["expression"] = expression;
    params["returnByValue"] = true;
    params["awaitPromise"] = true;
    const auto result = call("Runtime.evaluate", params, deadline, error);
    if (!result) return std::nullopt;
    if (result->isMember("exceptionDetails")) {
        const Json::Value& details = (*result)["exceptionDetails"];
        const Json::Value& described = details["exception"]["description"];
        error = expression.substr(0, 80) + ": threw " +
                (described.isString() ? described.asString() : details["text"].asString());
        return std::nullopt;
    }
    return (*result)["result"].get("value", Json::Value());
}

bool HeadlessBrowser::wait_until(const std::string& expression, Deadline deadline,
                                 std::string& error) {
    for (;;) {
        const auto value = evaluate(expression, deadline, error);
        if (!value) return false;
        if (value->isBool() && value->asBool()) return true;
        const Deadline pause = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
        std::string quiet;
        if (const auto message = receive(pause, quiet); message && !message->isMember("id"))
            note_event(*message);
        if (Clock::now() >= deadline) {
            error = "still not true at the deadline: " + expression;
            return false;
        }
    }
}

bool HeadlessBrowser::resize(int width, int height, Deadline deadline, std::string& error) {
    Json::Value metrics(Json::objectValue);
    metrics["width"] = width;
    metrics["height"] = height;
    metrics["deviceScaleFactor"] = 1;
    metrics["mobile"] = false;
    return call("Emulation.setDeviceMetricsOverride", metrics, deadline, error).has_value();
}

bool HeadlessBrowser::set_zone(const std::string& zone, Deadline deadline, std::string& error) {
    Json::Value params(Json::objectValue);
    params["timezoneId"] = zone;
    return call("Emulation.setTimezoneOverride", params, deadline, error).has_value();
}

bool HeadlessBrowser::screenshot(const std::string& path, Deadline deadline, std::string& error) {
    const auto size = evaluate(
        "[document.documentElement.clientWidth, innerHeight,"
        " Math.ceil(document.documentElement.scrollHeight)]",
        deadline, error);
    if (!size) return false;
    Json::Value metrics(Json::objectValue);
    metrics["width"] = (*size)[0];
    metrics["height"] = (*size)[2];
    metrics["deviceScaleFactor"] = 1;
    metrics["mobile"] = false;
    if (!call("Emulation.setDeviceMetricsOverride", metrics, deadline, error)) return false;
    // Two frames, so that what the taller viewport lays out is painted.
    const char* frames = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))";
    if (!evaluate(frames, deadline, error)) return false;
    Json::Value capture(Json::objectValue);
    capture["format"] = "png";
    const auto shot = call("Page.captureScreenshot", capture, deadline, error);
    metrics["height"] = (*size)[1];
    if (!call("Emulation.setDeviceMetricsOverride", metrics, deadline, error) || !shot)
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << base64_decode((*shot)["data"].asString());
    out.close();
    if (!out) {
        error = path + ": could not be written";
        return false;
    }
    return true;
}

bool HeadlessBrowser::mouse(const char* type, double x, double y, int clicks, Deadline deadline,
                            std::string& error) {
    Json::Value event(Json::objectValue);
    event["type"] = type;
    event["x"] = x;
    event["y"] = y;
    event["button"] = "left";
    event["buttons"] = std::strcmp(type, "mouseReleased") == 0 ? 0 : 1;
    event["clickCount"] = clicks;
    return call("Input.dispatchMouseEvent", event, deadline, error).has_value();
}

bool HeadlessBrowser::drag(double from_x, double from_y, double to_x, double to_y,
                           Deadline deadline, std::string& error) {
    if (!mouse("mouseMoved", from_x, from_y, 0, deadline, error) ||
        !mouse("mousePressed", from_x, from_y, 1, deadline, error))
        return false;
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
        const double t = static_cast<double>(i) / kSteps;
        if (!mouse("mouseMoved", from_x + (to_x - from_x) * t, from_y + (to_y - from_y) * t, 1,
                   deadline, error))
            return false;
    }
    return mouse("mouseReleased", to_x, to_y, 1, deadline, error);
}

bool HeadlessBrowser::double_click(double x, double y, Deadline deadline, std::string& error) {
    return mouse("mouseMoved", x, y, 0, deadline, error) &&
           mouse("mousePressed", x, y, 1, deadline, error) &&
           mouse("mouseReleased", x, y, 1, deadline, error) &&
           mouse("mousePressed", x, y, 2, deadline, error) &&
           mouse("mouseReleased", x, y, 2, deadline, error);
}

std::string HeadlessBrowser::log_tail() const {
    if (!dir_) return {};
    std::ifstream in(dir_->file("chromium.log"), std::ios::binary);
    // Without the lines about the desktop bus, which a headless test has not.
    std::string text, line;
    while (std::getline(in, line))
        if (line.find(":ERROR:dbus/") == std::string::npos) text += line + '\n';
    constexpr std::size_t kTail = 3000;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

bool HeadlessBrowser::close(Deadline deadline) {
    if (pid_ < 0) return true;
    int id = 0;
    std::string ignored;
    send("Browser.close", Json::Value(Json::objectValue), false, id, ignored);
    // With its pipe closed the browser ends as well.
    ::close(to_browser_);
    to_browser_ = -1;
    reaped_ = wait_child(pid_, deadline).has_value();
    const bool ended = reaped_;
    stop_group();
    return ended;
}

void HeadlessBrowser::stop_group() {
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Its renderers and helpers are not our children: they are gone once no
    // live process is left in the group.
    ::wait_until(
        [&] {
            if (!group_alive(pid_)) return true;
            ::kill(-pid_, SIGKILL);
            return false;
        },
        Clock::now() + std::chrono::seconds(30));
    pid_ = -1;
    reaped_ = false;
    for (int* fd : {&to_browser_, &from_browser_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool group_alive(pid_t group) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::optional<std::string> read = proc_stat(name);
        if (!read) continue;  // ended meanwhile
        const std::string& stat = *read;
        // "pid (comm) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (fields >> state >> ppid >> pgrp && pgrp == group && state != 'Z') return true;
    }
    return false;
}
