#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TempDir;

// Debian's headless chromium, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on its fds 3
// and 4), so no port is opened and nothing else can reach it. It starts with
// a new empty profile in a directory of its own, networking services off, in
// a process group of its own; that group is stopped by its id and the
// directory removed when the browser object goes, whichever way.
//
// Every call waits at most until the deadline it is given.
class HeadlessBrowser {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    HeadlessBrowser();
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool start(Deadline deadline, std::string& error);

    // A new tab of this viewport showing `url`, once its load event has fired.
    bool open(const std::string& url, int width, int height, Deadline deadline, std::string& error);
    // The tab's viewport made this size, as a window resized by hand.
    bool resize(int width, int height, Deadline deadline, std::string& error);
    // The zone the page's clock is in (an IANA name), whatever the machine's.
    bool set_zone(const std::string& zone, Deadline deadline, std::string& error);
    // The value of a JavaScript expression in the page, a promise awaited.
    std::optional<Json::Value> evaluate(const std::string& expression, Deadline deadline,
                                        std::string& error);
    // Until `expression` is true in the page; looked at again after each
    // message of the browser and every 50 ms.
    bool wait_until(const std::string& expression, Deadline deadline, std::string& error);
    // The whole page, however long, as a PNG file.
    bool screenshot(const std::string& path, Deadline deadline, std::string& error);

    // The mouse as a person moves it, in CSS pixels of the viewport.
    bool drag(double from_x, double from_y, double to_x, double to_y, Deadline deadline,
              std::string& error);
    bool double_click(double x, double y, Deadline deadline, std::string& error);

    // What the page threw and what it logged as errors, so far.
    const std::vector<std::string>& page_errors() const { return page_errors_; }
    // Every address the page asked for, itself first.
    const std::vector<std::string>& requests() const { return requests_; }
    // The end of what chromium wrote to its standard error, for a failure message.
    std::string log_tail() const;

    // Browser.close, then the group stopped; true when it had ended by itself.
    bool close(Deadline deadline);
    pid_t pid() const { return pid_; }

private:
    std::optional<Json::Value> call(const std::string& method, const Json::Value& params,
                                    Deadline deadline, std::string& error, bool in_page = true);
    bool send(const std::string& method, const Json::Value& params, bool in_page, int& id,
              std::string& error);
    // The next message, or none at the deadline or when the pipe closes.
    std::optional<Json::Value> receive(Deadline deadline, std::string& error);
    void note_event(const Json::Value& message);
    bool mouse(const char* type, double x, double y, int clicks, Deadline deadline,
               std::string& error);
    void stop_group();

    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int to_browser_ = -1;
    int from_browser_ = -1;
    int next_id_ = 1;
    std::string pending_;
    std::string session_;
    bool loaded_ = false;
    std::vector<std::string> page_errors_;
    std::vector<std::string> requests_;
};

// Whether a process other than a zombie is left in the process group.
bool group_alive(pid_t group);

// A bound for the browser's work that only keeps a test from hanging when
// something is wrong, never a measure: generous for a loaded 2-core machine,
// and longer for a larger page.
HeadlessBrowser::Deadline browser_deadline(std::size_t page_bytes = 0);
