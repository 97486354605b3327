#include "tools/sim/Server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "tools/sim/ControllerMap.h"
#include "tools/sim/FrameAlteration.h"
#include "tools/sim/ServedLog.h"

namespace sim {
namespace {

constexpr int kQuietPollMs = 100;

// A master's round of the whole map opens with the read of its coils from
// the first documented one, and closes with the read of holding registers
// that takes in the last documented one; a new image is shown at the first.
bool opens_round(int function, int address) {
    return function == MODBUS_FC_READ_COILS && address == controller_map::kFirstDocumentedCoil;
}

bool closes_round(int function, int address, int count) {
    return function == MODBUS_FC_READ_HOLDING_REGISTERS &&
           address <= controller_map::kLastDocumentedRegister &&
           controller_map::kLastDocumentedRegister < address + count;
}

}  // namespace

Server::Server(modbus_t* ctx, Relay& relay, std::vector<SlavePlan> slaves, std::FILE* served_log,
               std::FILE* fault_log, ServeSettings settings)
    : ctx_(ctx),
      header_(modbus_get_header_length(ctx)),
      checked_(header_ == 1),
      relay_(relay),
      named_(slaves.size() > 1),
      served_log_(served_log),
      fault_log_(fault_log),
      settings_(settings) {
    for (SlavePlan& plan : slaves) {
        Scenario scenario(settings_.step_seconds, plan.start_seconds);
        Slave slave{std::move(plan), std::move(scenario), nullptr, 0, 0, false, false, 0, {}, {}};
        slave.map.reset(modbus_mapping_new(kCoilCount, 0, kRegisterCount, 0));
        if (!slave.map) throw std::bad_alloc();
        const Image image = slave.scenario.render();
        std::copy(image.coils.begin(), image.coils.end(), slave.map->tab_bits);
        std::copy(image.registers.begin(), image.registers.end(), slave.map->tab_registers);
        slaves_.push_back(std::move(slave));
    }
}

Server::~Server() = default;

Server::Request Server::parse(const std::uint8_t* req, int length) const {
    Request request{req[header_], -1, -1};
    if (length >= header_ + 5) {
        request.address = (req[header_ + 1] << 8) | req[header_ + 2];
        request.word = (req[header_ + 3] << 8) | req[header_ + 4];
    }
    return request;
}

std::string Server::speaker(const Slave& slave) const {
    return named_ ? "vorlan-sim: slave " + std::to_string(slave.plan.address) + " "
                  : std::string("vorlan-sim: ");
}

bool Server::request_waiting() {
    pollfd p{modbus_get_socket(ctx_), POLLIN, 0};
    if (::poll(&p, 1, kQuietPollMs) <= 0) return false;
    // An RTU frame is taken in only by the address the Modbus layer is set
    // to; anything else it drops, and the frame after it as that slave's
    // answer. So the layer is set, before it reads, to the address the frame
    // comes for, served or not: one that is not gets no answer, as on a bus.
    if (checked_) {
        const std::optional<std::uint8_t> address = relay_.frame_address();
        if (address) modbus_set_slave(ctx_, *address);
    }
    return true;
}

bool Server::run(const std::atomic<bool>& stop, std::string& error) {
    std::uint8_t req[MODBUS_MAX_ADU_LENGTH];
    while (!stop) {
        if (relay_.failed()) {
            error = "the line broke";
            return false;
        }
        if (!request_waiting()) continue;
        const int length = modbus_receive(ctx_, req);
        relay_.frame_taken();
        if (length == 0) continue;  // addressed to a slave the layer was not set to
        if (length < 0) {
            // A garbled request is dropped as a controller would drop it.
            if (errno == ETIMEDOUT || errno == EINTR || errno >= MODBUS_ENOBASE) {
                if (settings_.verbose && errno != ETIMEDOUT)
                    std::fprintf(stderr, "vorlan-sim: bad request ignored: %s\n",
                                 modbus_strerror(errno));
                continue;
            }
            error = std::string("receiving: ") + modbus_strerror(errno);
            return false;
        }
        const int address = req[header_ - 1];
        // A broadcast is every slave's; a controller never answers one.
        for (Slave& slave : slaves_) {
            if (address != slave.plan.address && address != MODBUS_BROADCAST_ADDRESS) continue;
            switch (take(slave, req, length, stop, error)) {
                case Taken::served:
                    break;
                case Taken::all_done:
                    return true;
                case Taken::failed:
                    return false;
            }
        }
        if (settings_.verbose && address != MODBUS_BROADCAST_ADDRESS &&
            std::none_of(slaves_.begin(), slaves_.end(),
                         [&](const Slave& s) { return s.plan.address == address; }))
            std::fprintf(stderr, "vorlan-sim: request for slave %d, not served\n", address);
    }
    return true;
}

bool Server::all_done() const {
    return std::all_of(slaves_.begin(), slaves_.end(), [](const Slave& s) {
        return s.done || s.plan.dead || (s.plan.dead_after != 0 && s.requests > s.plan.dead_after);
    });
}

Server::Taken Server::take(Slave& slave, const std::uint8_t* req, int length,
                           const std::atomic<bool>& stop, std::string& error) {
    ++slave.requests;
    const Request request = parse(req, length);
    const bool silent = slave.done || slave.plan.dead ||
                        (slave.plan.dead_after != 0 && slave.requests > slave.plan.dead_after);
    const bool opening = opens_round(request.function, request.address);
    // A master that got nothing it could use from a round's opening read
    // asks again at once, up to its retries: those reads show the same
    // moment. The read after them opens a round of its own, so a dead line
    // still sees the scenario move on.
    const bool asked_again =
        opening && slave.opening_unanswered && slave.asked_again < settings_.master_retries;
    slave.asked_again = asked_again ? slave.asked_again + 1 : 0;
    if (!silent && opening && !asked_again) {
        if (settings_.rounds != 0 && slave.round == settings_.rounds) {
            slave.done = true;
            if (all_done()) return Taken::all_done;
            return Taken::served;
        }
        begin_round(slave);
    }
    // The line goes down at one time for every slave on it: the time served,
    // not each one's place in the scenario's loop.
    FaultKind fault = slave.plan.faults.fault_for(
        slave.requests, slave.scenario.seconds() - slave.plan.start_seconds);
    // The request behind a late answer is answered plainly, so that the
    // held answer comes right in front of a real one.
    if (relay_.holding()) fault = FaultKind::none;
    slave.opening_unanswered = opening && (silent || leaves_unanswered(fault));
    const std::chrono::milliseconds turnaround = slave.plan.answer_delay.next();
    if (silent) {
        if (settings_.verbose)
            std::fprintf(stderr, "%srequest %llu function %d address %d: no answer, dead\n",
                         speaker(slave).c_str(), static_cast<unsigned long long>(slave.requests),
                         request.function, request.address);
        return Taken::served;
    }
    if (settings_.verbose)
        std::fprintf(stderr, "%srequest %llu function %d address %d %s %d fault %s\n",
                     speaker(slave).c_str(), static_cast<unsigned long long>(slave.requests),
                     request.function, request.address,
                     request.function == MODBUS_FC_WRITE_SINGLE_COIL ||
                             request.function == MODBUS_FC_WRITE_SINGLE_REGISTER
                         ? "value"
                         : "count",
                     request.word, fault_name(fault));
    if (fault_log_ != nullptr && fault != FaultKind::none) {
        const FaultNote note{slave.requests,
                             slave.round,
                             fault,
                             request.function,
                             request.address,
                             request.word,
                             named_ ? slave.plan.address : 0};
        std::fputs(format_fault(note).c_str(), fault_log_);
        std::fflush(fault_log_);
    }
    if (fault == FaultKind::hang_up) {
        error = "hung up the line at request " + std::to_string(slave.requests);
        return Taken::failed;
    }
    if (!answer(slave, req, length, request, fault, turnaround, stop, error)) return Taken::failed;
    if (settings_.rounds != 0 && slave.round == settings_.rounds &&
        closes_round(request.function, request.address, request.word)) {
        slave.done = true;
        if (all_done()) return Taken::all_done;
    }
    return Taken::served;
}

void Server::begin_round(Slave& slave) {
    if (++slave.round > 1) slave.scenario.advance();
    const Image image = slave.scenario.render();
    for (std::size_t i = 0; i < kCoilCount; ++i)
        if (!slave.coils_written[i]) slave.map->tab_bits[i] = image.coils[i];
    for (std::size_t i = 0; i < kRegisterCount; ++i)
        if (!slave.registers_written[i]) slave.map->tab_registers[i] = image.registers[i];

    if (settings_.verbose)
        std::fprintf(stderr, "%sround %llu t %ld phase %.*s\n", speaker(slave).c_str(),
                     static_cast<unsigned long long>(slave.round), slave.scenario.seconds(),
                     static_cast<int>(slave.scenario.phase_name().size()),
                     slave.scenario.phase_name().data());
    if (served_log_ == nullptr) return;
    ServedRound served{slave.round,
                       slave.scenario.seconds(),
                       std::string(slave.scenario.phase_name()),
                       {},
                       named_ ? slave.plan.address : 0};
    std::copy(slave.map->tab_bits, slave.map->tab_bits + kCoilCount, served.image.coils.begin());
    std::copy(slave.map->tab_registers, slave.map->tab_registers + kRegisterCount,
              served.image.registers.begin());
    std::fputs(format_served(served).c_str(), served_log_);
    std::fflush(served_log_);
}

bool Server::answer(Slave& slave, const std::uint8_t* req, int length, const Request& request,
                    FaultKind fault, std::chrono::milliseconds turnaround,
                    const std::atomic<bool>& stop, std::string& error) {
    int sent =
        fault == FaultKind::exception
            ? modbus_reply_exception(ctx_, req, static_cast<unsigned>(settings_.exception_code))
            : modbus_reply(ctx_, req, length, slave.map.get());
    if (sent < 0) {
        error = std::string("answering: ") + modbus_strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> answer;
    if (!relay_.take_answer(sent, answer, error)) return false;

    // The Modbus layer frames the altered answer afresh, CRC or header
    // included. Writes were noted from the answer as it was.
    if (fault != FaultKind::exception) note_writes(slave, request, answer);
    const std::size_t before = static_cast<std::size_t>(header_ - 1);  // ahead of the address
    const std::size_t after = checked_ ? 2 : 0;                        // the CRC
    std::vector<std::uint8_t> altered;
    if (answer.size() >= before + after)
        altered.assign(answer.begin() + static_cast<long>(before),
                       answer.end() - static_cast<long>(after));
    if (alter_answer(fault, altered)) {
        sent = modbus_send_raw_request(ctx_, altered.data(), static_cast<int>(altered.size()));
        if (sent < 0) {
            error = std::string("answering: ") + modbus_strerror(errno);
            return false;
        }
        std::vector<std::uint8_t> reframed;
        if (!relay_.take_answer(sent, reframed, error)) return false;
        // A raw frame goes out under transaction 0; it answers the request's.
        if (!checked_ && answer.size() >= 2 && reframed.size() >= 2)
            std::copy_n(answer.begin(), 2, reframed.begin());
        answer = std::move(reframed);
    }
    return relay_.deliver(std::move(answer), fault, settings_.slow_ms, turnaround, stop, error);
}

void Server::note_writes(Slave& slave, const Request& request,
                         const std::vector<std::uint8_t>& answer) const {
    // An exception answer carries the function code with its top bit set; a
    // broadcast has no answer at all, so its range is clamped here.
    const auto function = static_cast<std::size_t>(header_);
    if (answer.size() > function && answer[function] != request.function) return;
    auto mark = [](auto& written, int from, int count) {
        for (int i = std::max(from, 0); i < from + count && i < static_cast<int>(written.size());
             ++i)
            written.set(static_cast<std::size_t>(i));
    };
    switch (request.function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
            return mark(slave.coils_written, request.address, 1);
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            return mark(slave.coils_written, request.address, request.word);
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            return mark(slave.registers_written, request.address, 1);
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            return mark(slave.registers_written, request.address, request.word);
        default:
            return;
    }
}

}  // namespace sim
