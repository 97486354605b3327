#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/standin/HostSeam.h"
#include "tools/line/LineBus.h"
#include "tools/line/RoundReport.h"
#include "tools/line/RtuLine.h"

namespace line {

// The host's Modbus layer for one driver on a real serial line. Every
// request of the driver is posted to the line's loop thread (LineBus), which
// sends it with libmodbus and hands the decoded answer back to the driver;
// the loop also starts the poll rounds. The driver is called on the loop
// thread only, except through control() and Get_Value, which other threads
// may use at any time.
class LineTransport : public HostSeam {
public:
    using Options = LineBus::Options;
    using Log = std::function<void(const std::string&)>;
    using HistorySink = std::function<void(int round, const unsigned char*, unsigned)>;
    // Every request carried, with its number (from 1), its answer and how
    // long the exchange took; called on the loop thread.
    using ExchangeSink = std::function<void(std::uint64_t number, const LineRequest&,
                                            const LineAnswer&, std::chrono::microseconds)>;

    // On a line of its own, which start() opens.
    explicit LineTransport(Log log);
    // One of the controllers on `bus`, at slave address `slave`: every
    // request it posts goes there.
    LineTransport(LineBus& bus, int slave, Log log);
    ~LineTransport() override;
    LineTransport(const LineTransport&) = delete;
    LineTransport& operator=(const LineTransport&) = delete;

    void attach(SPModbus& device);
    int slave() const { return slave_; }
    void set_trace(bool trace) { trace_ = trace; }
    void set_history(HistorySink sink) { history_ = std::move(sink); }
    // Before start().
    void set_exchange_sink(ExchangeSink sink) { exchanges_ = std::move(sink); }
    // The "serialSetting" member of the configuration the driver passed on.
    const Json::Value& serial_config() const { return serial_config_; }

    // On a line of its own: runs the loop on `line`, which only the loop
    // uses from now on.
    void start(std::unique_ptr<RtuLine> line, Options options);
    // Stops the line's loop; a request on the line is finished first.
    void stop() { bus_.stop(); }
    // Lets the loop start `more` rounds beyond its max_rounds.
    void extend_rounds(int more) { bus_.extend_rounds(more); }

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
    // Next round report of this driver, oldest first; none when the loop has
    // stopped (or was asked to stop) and no report is left, or on timeout.
    std::optional<RoundReport> next_round(std::chrono::milliseconds timeout);
    // Makes waiters in next_round/wait_idle return and a wait on the line end
    // within 100 ms (from a signal thread); for every driver on the line.
    void interrupt() { bus_.interrupt(); }
    // The answer to this driver's last request that went on the line.
    LineAnswer last_answer();
    // The device went away and is not being reopened: no more rounds start.
    bool line_gone() { return bus_.line_gone(); }
    bool reconnects() const { return bus_.reconnects(); }
    LineBus& bus() { return bus_; }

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
    friend class LineBus;
    using clock = std::chrono::steady_clock;

    struct Round {
        RoundReport report;
        clock::time_point started;
        bool done = false;               // the driver finished it
        std::optional<RoundEnd> broken;  // the first thing that broke it
    };

    void post(LineRequest request);
    // The loop's side (LineBus), on its thread. Carries request `seq`, the
    // line's `number`th; false when no good answer came.
    bool carry(LineRequest request, std::uint64_t seq, std::uint64_t number);
    // Starts a round; false when a command came in first.
    bool begin_round(bool probe);
    // The request `seq` has been carried; with the bus's mutex held.
    void carried(std::uint64_t seq);
    // The command's request has met its fate; with the bus's mutex held.
    void command_ended(CommandRequest::Fate fate);
    // The round's report once the line has nothing more of it to send; with
    // the bus's mutex held.
    std::optional<RoundReport> end_transaction(clock::time_point now);
    void trace(const std::string& text);

    std::unique_ptr<LineBus> own_bus_;  // alone on a line: the line's loop
    LineBus& bus_;
    std::mutex& mutex_;      // the bus's: guards what is marked so below
    std::size_t index_ = 0;  // its place in the bus's turn order
    int slave_ = 0;          // 0: the line's own
    std::string label_;      // "slave 2: " in traces, with several on the line
    Log log_;
    HistorySink history_;
    ExchangeSink exchanges_;
    std::atomic<bool> trace_{false};
    SPModbus* device_ = nullptr;
    Json::Value serial_config_;

    // Held while the driver runs on behalf of the loop or of control(); taken
    // before the bus's mutex, never after.
    std::mutex driver_mutex_;
    // Held by a command from its control call to its outcome; taken before
    // driver_mutex_.
    std::mutex commands_mutex_;
    // Set while command() runs the driver's control code (driver_mutex_ held):
    // what it posts is the command's request.
    bool commanding_ = false;

    // Guarded by mutex_. Each side waits on its own, so that a request
    // carried wakes nobody: wait_idle and command() for requests done.
    std::condition_variable idle_;
    std::optional<LineRequest> slot_;  // posted, not yet sent
    std::uint64_t posted_ = 0;         // sequence number of the last posted request
    std::uint64_t done_ = 0;           // every request up to this one is finished
    LineAnswer last_answer_;
    // The request of the command under way, by its sequence number (0: none).
    std::uint64_t command_seq_ = 0;
    std::optional<CommandRequest> command_end_;  // set once its fate is known

    // The loop's own state. The round is also marked by a command's post(),
    // which holds both mutexes.
    std::optional<Round> round_;
    // Written by the loop with mutex_ held, read under it by the bus's limit.
    int rounds_started_ = 0;
    int rounds_completed_ = 0;
};

}  // namespace line
