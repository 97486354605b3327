/*
 * Turns the driver's Modbus calls into requests for the line's loop and feeds the answers back to
 * the driver. A read or write ends in post(), which fills a single slot and returns at once; the
 * loop sends it through carry(), whose delivery may lead the driver to post the next one, until
 * send_sp() marks the round done. Sequence numbers hold this together: an answer whose number is
 * no longer the latest posted is dropped. driver_mutex_ covers the calls into the driver and is
 * taken before mutex_, which guards the slot and the numbers.
 */
#include "tools/line/LineTransport.h"

#include <algorithm>
#include <sstream>

namespace line {

// own_bus_ is declared before log_, so the bus is given `log` before it is moved from.
LineTransport::LineTransport(Log log)
    : own_bus_(std::make_unique<LineBus>(log)),
      bus_(*own_bus_),
      mutex_(bus_.mutex_),
      log_(std::move(log)) {
    bus_.add(*this);
}

// Only references to the bus and its mutex are kept, so the bus must outlive this object. Slave 0
// gets no label in traces.
LineTransport::LineTransport(LineBus& bus, int slave, Log log)
    : bus_(bus),
      mutex_(bus.mutex_),
      slave_(slave),
      label_(slave != 0 ? "slave " + std::to_string(slave) + ": " : std::string()),
      log_(std::move(log)) {
    bus_.add(*this);
}

LineTransport::~LineTransport() {
    // The loop must end before the members it uses are destroyed. A shared bus is not stopped
    // here, since it serves other controllers.
    if (own_bus_) own_bus_->stop();
}

// Needed before start(), control() or command(): they lead to calls through device_, which is null
// until now.
void LineTransport::attach(SPModbus& device) {
    device_ = &device;
    AttachHostSeam(device, this);
}

void LineTransport::start(std::unique_ptr<RtuLine> line, Options options) {
    // Only for a transport made with its own bus; on a shared one own_bus_ is null.
    own_bus_->start(std::move(line), options);
}

int LineTransport::control(int code, const void* in, int inlen, void* out, int outlen,
                           int& retlen) {
    std::lock_guard<std::mutex> driver(driver_mutex_);
    return device_->DeviceIoControl(code, in, inlen, out, outlen, retlen);
}

// The driver posts from inside DeviceIoControl, on this thread, and post() notes the number in
// command_seq_ because commanding_ is set. The wait then follows that number. There is room for
// one command's state only, so the caller holds command_turn() throughout.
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
    // Still 0 means that the driver posted nothing; the default fate says so.
    if (command_seq_ == 0) return {};
    idle_.wait_for(lock, patience,
                   [this] { return command_end_ || bus_.interrupted_ || !bus_.running_; });
    if (!command_end_) {
        // Still in the slot and still the newest: the loop has not taken it. Otherwise it is being
        // carried, and `patience` no longer applies.
        const bool waiting = slot_ && posted_ == command_seq_;
        if (waiting) {
            // Taken back: it must not go out after its outcome was given.
            slot_.reset();
            done_ = posted_;
            idle_.notify_all();
            command_ended(bus_.running_ && !bus_.interrupted_ ? CommandRequest::Fate::not_taken
                                                              : CommandRequest::Fate::stopped);
        } else if (!bus_.running_) {
            command_ended(CommandRequest::Fate::stopped);
        } else {
            // On the line: its end is bounded by the line's own timeouts.
            idle_.wait(lock, [this] { return command_end_ || !bus_.running_; });
            if (!command_end_) command_ended(CommandRequest::Fate::stopped);
        }
    }
    CommandRequest end = std::move(*command_end_);
    // Cleared under the same lock, so that a later request is not mistaken for this command's.
    command_seq_ = 0;
    command_end_.reset();
    return end;
}

void LineTransport::command_ended(CommandRequest::Fate fate) {
    // The first fate stands; later ones, and calls with no command under way, are ignored.
    if (command_seq_ == 0 || command_end_) return;
    command_end_ = CommandRequest{fate, {}};
    if (fate == CommandRequest::Fate::answered) command_end_->answer = last_answer_;
    idle_.notify_all();
}

bool LineTransport::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty slot is not enough: with posted_ at 5 and done_ at 4, request 5 is on the line. The
    // wait also ends on an interrupt or a stop, so the idle condition is tested again afterwards.
    return idle_.wait_for(lock, timeout,
                          [this] {
                              return bus_.interrupted_ || !bus_.running_ ||
                                     (!slot_ && done_ == posted_);
                          }) &&
           !bus_.interrupted_ && !slot_ && done_ == posted_;
}

std::optional<RoundReport> LineTransport::next_round(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto mine = [this] {
        return std::find_if(bus_.reports_.begin(), bus_.reports_.end(),
                            [this](const RoundReport& r) { return r.station == index_; });
    };
    bus_.reports_changed_.wait_for(lock, timeout, [&] {
        return mine() != bus_.reports_.end() || bus_.interrupted_ || bus_.stopping_ ||
               !bus_.running_ || bus_.rounds_over_ || bus_.gone_;
    });
    // Looked up afresh, since the shared list may have changed during the wait. A report already
    // there is handed out even after a stop or a timeout.
    const auto it = mine();
    if (it == bus_.reports_.end()) return std::nullopt;
    RoundReport report = std::move(*it);
    bus_.reports_.erase(it);
    return report;
}

LineAnswer LineTransport::last_answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_answer_;
}

void LineTransport::post(LineRequest request) {
    request.slave = slave_;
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
        // A replaced request needs no finish of its own: if 8 takes the place of an unsent 7,
        // carrying 8 moves done_ from 6 to 8.
        ++posted_;
        if (commanding_) command_seq_ = posted_;
    }
    bus_.work_.notify_all();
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
        case LineFault::connection_refused:
        case LineFault::connection_reset:
        case LineFault::peer_silent:
            return false;  // the line itself is gone: reconnecting is the way back
    }
    return false;
}

}  // namespace

// Sends the request, repeats it where that makes sense, then gives the driver the outcome. With
// `retries` at 2 a read that keeps timing out is sent three times, and the round counts three
// requests and three errors.
bool LineTransport::carry(LineRequest request, std::uint64_t seq, std::uint64_t number) {
    LineAnswer answer;
    bool stopped = false;
    for (int attempt = 0;; ++attempt) {
        const auto sent = clock::now();
        answer = bus_.line_->exchange(request);
        // Read once, right after the exchange, so that every later decision about this answer
        // agrees.
        stopped = bus_.line_stopped();
        // An exchange cut short by a stop says nothing about the line.
        if (exchanges_ && (answer.ok() || !stopped))
            exchanges_(number, request, answer,
                       std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - sent));
        bool probe = false;
        {
            // Held only for the counting: a command may call the driver during the quiet before a
            // repeat.
            std::lock_guard<std::mutex> driver(driver_mutex_);
            if (round_) {
                ++round_->report.requests;
                if (!answer.ok()) ++round_->report.errors;
                probe = round_->report.probe;
            }
        }
        // A lost controller's probe costs the others one timeout, never more.
        if (answer.ok() || stopped || probe || attempt >= bus_.options_.retries ||
            !worth_repeating(request, answer.fault))
            break;
        std::unique_lock<std::mutex> lock(mutex_);
        if (posted_ != seq) break;  // a command's request waits: it goes first
        // Sent again as any next request is: after the quiet asked for.
        if (bus_.options_.gap.count() > 0 &&
            bus_.work_.wait_for(lock, bus_.options_.gap, [this] { return bus_.stopping_; }))
            break;
        // The lock was released during the wait, so a command may have posted meanwhile.
        if (posted_ != seq) break;
        // Each repeat counts as a request on the line, so sinks and reports show the number of the
        // last attempt.
        number = ++bus_.carried_;
        trace(request.describe() + ": " + answer.describe() + "; asked again");
    }

    // Kept until delivery ends, so that no command can post between the check of posted_ and the
    // driver seeing the answer. mutex_ is released earlier, because the driver's next request
    // takes it in post().
    std::lock_guard<std::mutex> driver(driver_mutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_answer_ = answer;
        // A command has taken the line meanwhile: this answer is no longer the
        // one the driver waits for.
        if (posted_ != seq) {
            trace("answer to " + request.describe() + " dropped: a newer request replaced it");
            if (round_ && !round_->broken) round_->broken = RoundEnd::command_took_line;
            return answer.ok();
        }
    }
    if (!answer.ok() && stopped) {
        // The host is stopping; the driver hears of no error.
        if (round_ && !round_->broken) round_->broken = RoundEnd::interrupted;
        return false;
    }
    if (!answer.ok()) {
        trace(request.describe() + ": " + answer.describe());
        // There is no round when a command's request runs between rounds. Within one, the first
        // cause is kept with its details.
        if (round_ && !round_->broken) {
            round_->broken = round_end_of(answer.fault);
            RoundReport& report = round_->report;
            report.request_number = number;
            report.request = request.describe();
            report.exception_code = answer.exception_code;
            report.detail = answer.detail;
        }
        // The driver's own way with a failed request: its round stops here,
        // and the rest of it is not tried.
        device_->on_error();
        return false;
    }
    // Any answer without bits takes the register path, even with nothing in it.
    if (!answer.bits.empty())
        deliver_bits(*device_, answer.bits.data(), static_cast<unsigned>(answer.bits.size()));
    else
        deliver_registers(*device_, answer.registers.data(),
                          static_cast<unsigned>(answer.registers.size()));
    return true;
}

void LineTransport::carried(std::uint64_t seq) {
    // done_ may already be ahead: with 7 on the line and a command's 8 taken back, it stands at 8
    // and must not drop to 7.
    done_ = std::max(done_, seq);
    // Copies last_answer_, so carry() must have stored it before this is called.
    if (seq == command_seq_) command_ended(CommandRequest::Fate::answered);
    idle_.notify_all();
}

bool LineTransport::begin_round(bool probe) {
    std::lock_guard<std::mutex> driver(driver_mutex_);
    {
        // A command came in since the loop looked: it goes out first, as the
        // round's first request would otherwise take its place unsent.
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot_) return false;
        // Under the bus's lock: its round limit is read there.
        ++rounds_started_;
    }
    // Set up before RefreshStatus(), because the seam calls made from there look for round_.
    round_ = Round{};
    round_->report.number = rounds_started_;
    round_->report.station = index_;
    round_->report.slave = slave_;
    round_->report.probe = probe;
    round_->started = clock::now();
    trace("RefreshStatus (round " + std::to_string(rounds_started_) + (probe ? ", a probe" : "") +
          ")");
    device_->RefreshStatus();
    return true;
}

std::optional<RoundReport> LineTransport::end_transaction(clock::time_point now) {
    if (!round_) return std::nullopt;
    RoundReport report = std::move(round_->report);
    report.duration = std::chrono::duration_cast<std::chrono::microseconds>(now - round_->started);
    // A finished round counts as completed even if something also marked it broken; with neither
    // mark it was abandoned.
    report.end = round_->done ? RoundEnd::completed : round_->broken.value_or(RoundEnd::abandoned);
    round_.reset();
    if (report.completed()) ++rounds_completed_;
    return report;
}

void LineTransport::trace(const std::string& text) {
    // Some callers hold driver_mutex_ or mutex_, so the log function must not call back into this
    // object.
    if (trace_ && log_) log_("host: " + label_ + text);
}

int LineTransport::read_bits(SPModbus&, int address, int count) {
    // Returns before anything is sent; the data reaches the driver later, from carry().
    post({LineRequest::Kind::read_bits, address, count, {}});
    return 0;
}

int LineTransport::read_registers(SPModbus&, int address, int count) {
    post({LineRequest::Kind::read_registers, address, count, {}});
    return 0;
}

int LineTransport::write_register(SPModbus&, int address, int value) {
    // A register holds 16 bits, so the cast keeps the low ones: -1 goes out as 65535.
    post({LineRequest::Kind::write_register, address, 1, {static_cast<std::uint16_t>(value)}});
    return 0;
}

int LineTransport::write_registers(SPModbus&, int address, int count,
                                   const unsigned short* values) {
    LineRequest request{LineRequest::Kind::write_registers, address, count, {}};
    // Copied, as the request is sent after the driver's call has returned.
    if (count > 0 && values != nullptr) request.values.assign(values, values + count);
    post(std::move(request));
    return 0;
}

int LineTransport::serial_settings(SPModbus&, const Json::Value& config) {
    // A missing member yields a null value, which read_line_settings() takes as nothing to change.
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
    // The one place that marks a round as finished, so a round without this call ends as broken or
    // abandoned.
    if (round_) round_->done = true;
    trace("SendSP " + std::to_string(data_id) + ", " + std::to_string(len) + " bytes" +
          (now ? ", now" : ""));
    return 0;
}

int LineTransport::save_history(QarnVDevice&, const unsigned char* data, unsigned len) {
    trace("SaveDeviceHistory " + std::to_string(len) + " bytes");
    // The report keeps a copy, and a second save in the same round replaces the first. Outside a
    // round the sink is given number 0.
    if (round_) round_->report.saved.assign(data, data + len);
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
    // The rules are only counted for the trace; none is evaluated or changed.
    trace("DoBatchCheckThreshold, " + std::to_string(rules.size()) + " rules");
    return false;
}

}  // namespace line
