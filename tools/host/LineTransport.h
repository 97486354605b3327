#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/standin/HostSeam.h"
#include "tools/host/RoundEnd.h"
#include "tools/host/RtuLine.h"

// How one poll round ended, as the loop saw it.
struct RoundReport {
    bool completed() const { return end == RoundEnd::completed; }

    int number = 0;  // 1 for the first round
    RoundEnd end = RoundEnd::abandoned;
    std::chrono::microseconds duration{};
    int requests = 0;  // requests put on the line in this round
    int errors = 0;    // of them, answered with an error or not at all
    // Where a fault on the line broke the round (is_line_fault(end)):
    std::uint64_t request_number = 0;  // counted from 1 over the line, as the simulator counts
    std::string request;               // "coils 21"
    int exception_code = 0;            // of an exception answer
    std::string detail;                // what the end's name leaves out, if anything
};

// The host's Modbus layer on a real serial line. Every request of the driver
// is posted to the loop thread, which sends it with libmodbus and hands the
// decoded answer back to the driver; the loop also starts the poll rounds.
// The driver is called on the loop thread only, except through control()
// and Get_Value, which other threads may use at any time.
class LineTransport : public HostSeam {
public:
    struct Options {
        // Pause between the end of one round and the start of the next;
        // none: the loop starts no rounds and only carries commands.
        std::optional<std::chrono::microseconds> interval;
        int max_rounds = 0;  // 0: no limit
        // When the device goes away: reopen it, with a growing pause between
        // tries, rather than stop.
        bool reconnect = false;
        // A read that gets no answer, or a garbled one, is sent again so many
        // times before its round counts as broken.
        int retries = 0;
    };
    using Log = std::function<void(const std::string&)>;
    using HistorySink = std::function<void(int round, const unsigned char*, unsigned)>;
    // Every request carried, with its number (from 1), its answer and how
    // long the exchange took; called on the loop thread.
    using ExchangeSink = std::function<void(std::uint64_t number, const LineRequest&,
                                            const LineAnswer&, std::chrono::microseconds)>;

    explicit LineTransport(Log log);
    ~LineTransport() override;

    void attach(SPModbus& device);
    void set_trace(bool trace) { trace_ = trace; }
    void set_history(HistorySink sink) { history_ = std::move(sink); }
    // Before start().
    void set_exchange_sink(ExchangeSink sink) { exchanges_ = std::move(sink); }
    // The "serialSetting" member of the configuration the driver passed on.
    const Json::Value& serial_config() const { return serial_config_; }

    // Runs the loop on `line`. The line is used only by the loop from now on.
    void start(std::unique_ptr<RtuLine> line, Options options);
    // Stops the loop; a request on the line is finished first.
    void stop();
    // Lets the loop start `more` rounds beyond its max_rounds.
    void extend_rounds(int more);

    // The driver's DeviceIoControl, kept apart from answers being delivered,
    // so that a command never sees the answer of a request it replaced.
    int control(int code, const void* in, int inlen, void* out, int outlen, int& retlen);

    // What became of the request a command asked the driver to put on the line.
    struct CommandRequest {
        enum class Fate {
            answered,     // it went out; `answer` is what came back (or why nothing did)
            none_posted,  // the driver put no request on the line
            replaced,     // another request took its place before it went out
            not_taken,    // the line did not take it in time; taken back, it never goes out
            stopped,      // the line stopped before it went out
        };
        Fate fate = Fate::none_posted;
        LineAnswer answer;
    };
    // One command at a time: the driver keeps one, so a second would replace
    // the first. Held over a command's control calls and its wait.
    std::unique_lock<std::mutex> command_turn() {
        return std::unique_lock<std::mutex>(commands_mutex_);
    }
    // control() with a code that puts a request on the line (206, 210), then
    // the wait for that very request: until it has been carried, or is known
    // never to go out. Past `patience` a request still waiting for the line
    // is taken back; one on the line is waited for to its end.
    CommandRequest command(int code, const void* in, int inlen, std::chrono::milliseconds patience);
    // Waits until every request posted so far has been answered or has failed
    // (or was replaced). False on timeout or when the loop stops.
    bool wait_idle(std::chrono::milliseconds timeout);
    // Next round report, oldest first; none when the loop has stopped (or was
    // asked to stop) and no report is left, or on timeout.
    std::optional<RoundReport> next_round(std::chrono::milliseconds timeout);
    // Makes waiters in next_round/wait_idle return and a wait on the line end
    // within 100 ms (from a signal thread).
    void interrupt();
    // The answer to the last request that went on the line.
    LineAnswer last_answer();
    // The device went away and is not being reopened: no more rounds start.
    bool line_gone();
    bool reconnects() const { return options_.reconnect; }

    // HostSeam
    int read_bits(SPModbus&, int address, int count) override;
    int read_registers(SPModbus&, int address, int count) override;
    int write_register(SPModbus&, int address, int value) override;
    int write_registers(SPModbus&, int address, int count, const unsigned short* values) override;
    int serial_settings(SPModbus&, const Json::Value& config) override;
    int open_port(QarnSPDevice&) override;
    int reset(QarnSPDevice&) override;
    int refresh_status(QarnSPDevice&) override;
    int send_sp(QarnVDevice&, int data_id, const unsigned char* data, unsigned len,
                bool now) override;
    int save_history(QarnVDevice&, const unsigned char* data, unsigned len) override;
    int check_threshold(QarnVDevice&, const std::string& key, const std::string& signal,
                        float value, int kind) override;
    int check_threshold_bool(QarnVDevice&, int kind, const std::string& code,
                             const std::string& code_again, const std::string& signal,
                             const std::string& signal_again, bool state,
                             unsigned short seq) override;
    bool batch_check(QarnVDevice&, std::vector<rule_value>& rules) override;

private:
    using clock = std::chrono::steady_clock;

    struct Round {
        RoundReport report;
        clock::time_point started;
        bool done = false;               // the driver finished it
        std::optional<RoundEnd> broken;  // the first thing that broke it
    };

    void post(LineRequest request);
    void run();
    void carry(LineRequest request, std::uint64_t seq);
    void begin_round();
    // The command's request has met its fate; with mutex_ held.
    void command_ended(CommandRequest::Fate fate);
    void end_transaction();
    // Reopens the line after it went away, until it is back or the loop stops.
    void reconnect(std::unique_lock<std::mutex>& lock);
    void trace(const std::string& text);
    // Wakes wait_idle and next_round (an interrupt, a stop, the loop's end).
    void notify_waiters();

    Log log_;
    HistorySink history_;
    ExchangeSink exchanges_;
    Options options_;
    std::atomic<bool> trace_{false};
    SPModbus* device_ = nullptr;
    Json::Value serial_config_;
    std::unique_ptr<RtuLine> line_;
    std::atomic<bool> line_stop_{false};  // set: waits on the line give up
    std::thread loop_;

    // Held while the driver runs on behalf of the loop or of control(); taken
    // before mutex_, never after.
    std::mutex driver_mutex_;
    // Held by a command from its control call to its outcome; taken before
    // driver_mutex_.
    std::mutex commands_mutex_;
    // Set while command() runs the driver's control code (driver_mutex_ held):
    // what it posts is the command's request.
    bool commanding_ = false;

    // Guards everything below.
    std::mutex mutex_;
    // Each side waits on its own, so that a request carried wakes nobody:
    // the loop waits for work (a request posted, more rounds, a stop),
    // wait_idle for requests done, next_round for round reports.
    std::condition_variable work_;
    std::condition_variable idle_;
    std::condition_variable reports_changed_;
    std::optional<LineRequest> slot_;  // posted, not yet sent
    std::uint64_t posted_ = 0;         // sequence number of the last posted request
    std::uint64_t done_ = 0;           // every request up to this one is finished
    bool stopping_ = false;
    bool running_ = false;
    bool interrupted_ = false;
    bool rounds_over_ = false;  // the last of max_rounds has ended
    bool gone_ = false;         // the device went away
    std::deque<RoundReport> reports_;
    LineAnswer last_answer_;
    // The request of the command under way, by its sequence number (0: none).
    std::uint64_t command_seq_ = 0;
    std::optional<CommandRequest> command_end_;  // set once its fate is known

    // The loop's own state. The round is also marked by a command's post(),
    // which holds both mutexes.
    std::optional<Round> round_;
    int rounds_started_ = 0;
    std::uint64_t carried_ = 0;  // requests put on the line
    clock::time_point next_round_at_{};
};
