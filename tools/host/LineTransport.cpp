#include "tools/host/LineTransport.h"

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
    options_ = options;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        running_ = true;
        rounds_over_ = false;
        next_round_at_ = clock::now();
    }
    loop_ = std::thread(&LineTransport::run, this);
}

void LineTransport::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (loop_.joinable()) loop_.join();
}

void LineTransport::extend_rounds(int more) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_.max_rounds += more;
        rounds_over_ = false;
    }
    changed_.notify_all();
}

int LineTransport::control(int code, const void* in, int inlen, void* out, int outlen,
                           int& retlen) {
    std::lock_guard<std::mutex> driver(driver_mutex_);
    return device_->DeviceIoControl(code, in, inlen, out, outlen, retlen);
}

bool LineTransport::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
               lock, timeout,
               [this] { return interrupted_ || !running_ || (!slot_ && done_ == posted_); }) &&
           !interrupted_ && !slot_ && done_ == posted_;
}

std::optional<RoundReport> LineTransport::next_round(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] {
        return !reports_.empty() || interrupted_ || stopping_ || !running_ || rounds_over_;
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
    changed_.notify_all();
}

void LineTransport::post(LineRequest request) {
    trace(request.describe());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One slot: a request not yet sent gives way to the newer one.
        slot_ = std::move(request);
        ++posted_;
    }
    changed_.notify_all();
}

void LineTransport::run() {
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
            if (!slot_) end_transaction();
            changed_.notify_all();
            continue;
        }

        const bool may_start = options_.interval && !round_ &&
                               (options_.max_rounds == 0 || rounds_started_ < options_.max_rounds);
        if (may_start && clock::now() >= next_round_at_) {
            lock.unlock();
            begin_round();
            lock.lock();
            if (!slot_) end_transaction();
            continue;
        }
        if (may_start)
            changed_.wait_until(lock, next_round_at_);
        else
            changed_.wait(lock);
    }
    if (round_) {
        round_->broken = RoundEnd::interrupted;
        end_transaction();
    }
    running_ = false;
    changed_.notify_all();
}

void LineTransport::carry(LineRequest request, std::uint64_t seq) {
    const auto sent = clock::now();
    const LineAnswer answer = line_->exchange(request);
    const std::uint64_t number = ++carried_;
    if (exchanges_)
        exchanges_(number, request, answer,
                   std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - sent));

    std::lock_guard<std::mutex> driver(driver_mutex_);
    if (round_) {
        ++round_->report.requests;
        if (!answer.ok()) ++round_->report.errors;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A command has taken the line meanwhile: this answer is no longer the
        // one the driver waits for.
        if (posted_ != seq) {
            trace("answer to " + request.describe() + " dropped: a newer request replaced it");
            if (round_ && !round_->broken) round_->broken = RoundEnd::command_took_line;
            return;
        }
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
    changed_.notify_all();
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
