#include "tools/host/LineTransport.h"

#include <sys/prctl.h>

#include <algorithm>
#include <sstream>

LineTransport::LineTransport(Log log) : log_(std::move(log)) {}

LineTransport::~LineTransport() { stop(); }

void LineTransport::attach(SPModbus& device) {
    device_ = &device;
    AttachHostSeam(device, this);
}

void LineTransport::start(std::unique_ptr<RtuLine> line, Options options) {
    stop();
    line_ = std::move(line);
    line_stop_ = false;
    line_->set_stop_flag(&line_stop_);
    options_ = options;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        running_ = true;
        rounds_over_ = false;
        gone_ = false;
        next_round_at_ = clock::now();
    }
    loop_ = std::thread(&LineTransport::run, this);
}

void LineTransport::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    line_stop_ = true;
    work_.notify_all();
    notify_waiters();
    if (loop_.joinable()) loop_.join();
}

void LineTransport::extend_rounds(int more) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_.max_rounds += more;
        rounds_over_ = false;
    }
    work_.notify_all();
}

int LineTransport::control(int code, const void* in, int inlen, void* out, int outlen,
                           int& retlen) {
    std::lock_guard<std::mutex> driver(driver_mutex_);
    return device_->DeviceIoControl(code, in, inlen, out, outlen, retlen);
}

LineTransport::CommandRequest LineTransport::command(int code, const void* in, int inlen,
                                                     std::chrono::milliseconds patience) {
    {
        std::lock_guard<std::mutex> driver(driver_mutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            command_seq_ = 0;
            command_end_.reset();
        }
        commanding_ = true;
        int retlen = 0;
        device_->DeviceIoControl(code, in, inlen, nullptr, 0, retlen);
        commanding_ = false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (command_seq_ == 0) return {};
    idle_.wait_for(lock, patience, [this] { return command_end_ || interrupted_ || !running_; });
    if (!command_end_) {
        const bool waiting = slot_ && posted_ == command_seq_;
        if (waiting) {
            // Taken back: it must not go out after its outcome was given.
            slot_.reset();
            done_ = posted_;
            idle_.notify_all();
            command_ended(running_ && !interrupted_ ? CommandRequest::Fate::not_taken
                                                    : CommandRequest::Fate::stopped);
        } else if (!running_) {
            command_ended(CommandRequest::Fate::stopped);
        } else {
            // On the line: its end is bounded by the line's own timeouts.
            idle_.wait(lock, [this] { return command_end_ || !running_; });
            if (!command_end_) command_ended(CommandRequest::Fate::stopped);
        }
    }
    CommandRequest end = std::move(*command_end_);
    command_seq_ = 0;
    command_end_.reset();
    return end;
}

void LineTransport::command_ended(CommandRequest::Fate fate) {
    if (command_seq_ == 0 || command_end_) return;
    command_end_ = CommandRequest{fate, {}};
    if (fate == CommandRequest::Fate::answered) command_end_->answer = last_answer_;
    idle_.notify_all();
}

bool LineTransport::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(
               lock, timeout,
               [this] { return interrupted_ || !running_ || (!slot_ && done_ == posted_); }) &&
           !interrupted_ && !slot_ && done_ == posted_;
}

std::optional<RoundReport> LineTransport::next_round(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    reports_changed_.wait_for(lock, timeout, [this] {
        return !reports_.empty() || interrupted_ || stopping_ || !running_ || rounds_over_ || gone_;
    });
    if (reports_.empty()) return std::nullopt;
    RoundReport report = std::move(reports_.front());
    reports_.pop_front();
    return report;
}

void LineTransport::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    line_stop_ = true;
    notify_waiters();
}

void LineTransport::notify_waiters() {
    idle_.notify_all();
    reports_changed_.notify_all();
}

LineAnswer LineTransport::last_answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_answer_;
}

bool LineTransport::line_gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

void LineTransport::post(LineRequest request) {
    trace(request.describe());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One slot: a request not yet sent gives way to the newer one.
        if (slot_ && posted_ == command_seq_) command_ended(CommandRequest::Fate::replaced);
        // A command's request in place of the round's next, unsent: the round
        // lost the line to the command, as when its answer is dropped. Both
        // locks are held here, so the loop's round is safe to touch.
        if (slot_ && commanding_ && round_ && !round_->broken)
            round_->broken = RoundEnd::command_took_line;
        slot_ = std::move(request);
        ++posted_;
        if (commanding_) command_seq_ = posted_;
    }
    work_.notify_all();
}

void LineTransport::run() {
    // The line's waits (the silence after every answer) end within a
    // microsecond or so of their time, not the default 50 µs later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (slot_) {
            LineRequest request = std::move(*slot_);
            slot_.reset();
            const std::uint64_t seq = posted_;
            lock.unlock();
            carry(request, seq);
            lock.lock();
            done_ = std::max(done_, seq);
            if (seq == command_seq_) command_ended(CommandRequest::Fate::answered);
            if (!slot_) end_transaction();
            idle_.notify_all();
            if (last_answer_.fault == LineFault::device_gone) {
                if (options_.reconnect) {
                    reconnect(lock);
                } else {
                    gone_ = true;
                    reports_changed_.notify_all();
                }
            }
            continue;
        }

        const bool may_start = options_.interval && !round_ && !gone_ &&
                               (options_.max_rounds == 0 || rounds_started_ < options_.max_rounds);
        if (may_start && clock::now() >= next_round_at_) {
            lock.unlock();
            begin_round();
            lock.lock();
            if (!slot_) end_transaction();
            continue;
        }
        if (may_start)
            work_.wait_until(lock, next_round_at_);
        else
            work_.wait(lock);
    }
    if (round_) {
        round_->broken = RoundEnd::interrupted;
        end_transaction();
    }
    command_ended(CommandRequest::Fate::stopped);
    running_ = false;
    notify_waiters();
}

void LineTransport::reconnect(std::unique_lock<std::mutex>& lock) {
    const std::string& device = line_->device();
    auto pause = std::chrono::milliseconds(500);
    const auto seconds = [](std::chrono::milliseconds ms) {
        std::ostringstream text;
        text << static_cast<double>(ms.count()) / 1000.0 << " s";
        return text.str();
    };
    if (log_)
        log_("vorlan-host: device gone: " + last_answer_.detail + "; reopening it in " +
             seconds(pause));
    for (;;) {
        if (work_.wait_for(lock, pause, [this] { return stopping_; })) return;
        std::string error;
        lock.unlock();
        const bool back = line_->reopen(error);
        lock.lock();
        if (back) {
            if (log_) log_("vorlan-host: the line is back on " + device);
            last_answer_ = LineAnswer{};
            return;
        }
        pause = std::min(2 * pause, std::chrono::milliseconds(10000));
        if (log_) log_("vorlan-host: " + error + "; again in " + seconds(pause));
    }
}

namespace {

// A lost or garbled answer is the line's glitch, and the same read again is
// likely answered; an exception is the controller's answer, and a write is
// never sent twice.
bool worth_repeating(const LineRequest& request, LineFault fault) {
    if (request.kind != LineRequest::Kind::read_bits &&
        request.kind != LineRequest::Kind::read_registers)
        return false;
    switch (fault) {
        case LineFault::timeout:
        case LineFault::bad_crc:
        case LineFault::bad_frame:
            return true;
        case LineFault::none:
        case LineFault::exception:
        case LineFault::device_gone:
        case LineFault::line_error:
            return false;
    }
    return false;
}

}  // namespace

void LineTransport::carry(LineRequest request, std::uint64_t seq) {
    LineAnswer answer;
    std::uint64_t number = 0;
    for (int attempt = 0;; ++attempt) {
        const auto sent = clock::now();
        answer = line_->exchange(request);
        number = ++carried_;
        // An exchange cut short by a stop says nothing about the line.
        if (exchanges_ && (answer.ok() || !line_->stopped()))
            exchanges_(number, request, answer,
                       std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - sent));
        {
            std::lock_guard<std::mutex> driver(driver_mutex_);
            if (round_) {
                ++round_->report.requests;
                if (!answer.ok()) ++round_->report.errors;
            }
        }
        if (answer.ok() || line_->stopped() || attempt >= options_.retries ||
            !worth_repeating(request, answer.fault))
            break;
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_ != seq) break;  // a command's request waits: it goes first
        trace(request.describe() + ": " + answer.describe() + "; asked again");
    }

    std::lock_guard<std::mutex> driver(driver_mutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_answer_ = answer;
        // A command has taken the line meanwhile: this answer is no longer the
        // one the driver waits for.
        if (posted_ != seq) {
            trace("answer to " + request.describe() + " dropped: a newer request replaced it");
            if (round_ && !round_->broken) round_->broken = RoundEnd::command_took_line;
            return;
        }
    }
    if (!answer.ok() && line_->stopped()) {
        // The host is stopping; the driver hears of no error.
        if (round_ && !round_->broken) round_->broken = RoundEnd::interrupted;
        return;
    }
    if (!answer.ok()) {
        trace(request.describe() + ": " + answer.describe());
        if (round_ && !round_->broken) {
            round_->broken = round_end_of(answer.fault);
            RoundReport& report = round_->report;
            report.request_number = number;
            report.request = request.describe();
            report.exception_code = answer.exception_code;
            report.detail = answer.detail;
        }
        device_->on_error();
        return;
    }
    if (!answer.bits.empty())
        deliver_bits(*device_, answer.bits.data(), static_cast<unsigned>(answer.bits.size()));
    else
        deliver_registers(*device_, answer.registers.data(),
                          static_cast<unsigned>(answer.registers.size()));
}

void LineTransport::begin_round() {
    std::lock_guard<std::mutex> driver(driver_mutex_);
    {
        // A command came in since the loop looked: it goes out first, as the
        // round's first request would otherwise take its place unsent.
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot_) return;
    }
    ++rounds_started_;
    round_ = Round{};
    round_->report.number = rounds_started_;
    round_->started = clock::now();
    trace("RefreshStatus (round " + std::to_string(rounds_started_) + ")");
    device_->RefreshStatus();
}

// Called with mutex_ held, when the line has nothing more to send.
void LineTransport::end_transaction() {
    if (!round_) return;
    RoundReport report = std::move(round_->report);
    const auto now = clock::now();
    report.duration = std::chrono::duration_cast<std::chrono::microseconds>(now - round_->started);
    report.end = round_->done ? RoundEnd::completed : round_->broken.value_or(RoundEnd::abandoned);
    round_.reset();
    if (options_.max_rounds > 0 && rounds_started_ >= options_.max_rounds) rounds_over_ = true;
    if (options_.interval)
        next_round_at_ = now + std::chrono::duration_cast<clock::duration>(*options_.interval);
    reports_.push_back(std::move(report));
    reports_changed_.notify_all();
}

void LineTransport::trace(const std::string& text) {
    if (trace_ && log_) log_("host: " + text);
}

int LineTransport::read_bits(SPModbus&, int address, int count) {
    post({LineRequest::Kind::read_bits, address, count, {}});
    return 0;
}

int LineTransport::read_registers(SPModbus&, int address, int count) {
    post({LineRequest::Kind::read_registers, address, count, {}});
    return 0;
}

int LineTransport::write_register(SPModbus&, int address, int value) {
    post({LineRequest::Kind::write_register, address, 1, {static_cast<std::uint16_t>(value)}});
    return 0;
}

int LineTransport::write_registers(SPModbus&, int address, int count,
                                   const unsigned short* values) {
    LineRequest request{LineRequest::Kind::write_registers, address, count, {}};
    if (count > 0 && values != nullptr) request.values.assign(values, values + count);
    post(std::move(request));
    return 0;
}

int LineTransport::serial_settings(SPModbus&, const Json::Value& config) {
    serial_config_ = config.isObject() ? config["serialSetting"] : Json::Value();
    trace("serial settings");
    return 0;
}

int LineTransport::open_port(QarnSPDevice&) {
    trace("OpenPort");
    return 0;
}

int LineTransport::reset(QarnSPDevice&) {
    trace("Reset");
    return 0;
}

int LineTransport::refresh_status(QarnSPDevice&) { return 0; }

int LineTransport::send_sp(QarnVDevice&, int data_id, const unsigned char*, unsigned len,
                           bool now) {
    if (round_) round_->done = true;
    trace("SendSP " + std::to_string(data_id) + ", " + std::to_string(len) + " bytes" +
          (now ? ", now" : ""));
    return 0;
}

int LineTransport::save_history(QarnVDevice&, const unsigned char* data, unsigned len) {
    trace("SaveDeviceHistory " + std::to_string(len) + " bytes");
    if (history_) history_(round_ ? round_->report.number : 0, data, len);
    return 0;
}

int LineTransport::check_threshold(QarnVDevice&, const std::string& key, const std::string& signal,
                                   float value, int kind) {
    if (trace_ && log_) {
        std::ostringstream text;
        text << "threshold: " << key << " " << signal << " = " << value << " (kind " << kind << ")";
        log_(text.str());
    }
    return 0;
}

int LineTransport::check_threshold_bool(QarnVDevice&, int kind, const std::string& code,
                                        const std::string&, const std::string& signal,
                                        const std::string&, bool state, unsigned short seq) {
    if (trace_ && log_)
        log_("threshold: " + code + " " + signal + " = " + (state ? "1" : "0") + " (kind " +
             std::to_string(kind) + ", seq " + std::to_string(seq) + ")");
    return 0;
}

bool LineTransport::batch_check(QarnVDevice&, std::vector<rule_value>& rules) {
    trace("DoBatchCheckThreshold, " + std::to_string(rules.size()) + " rules");
    return false;
}
