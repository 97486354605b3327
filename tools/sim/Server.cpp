#include "tools/sim/Server.h"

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

Server::Server(modbus_t* ctx, Relay& relay, Scenario scenario, FaultPlan faults,
               std::FILE* served_log, std::FILE* fault_log, ServeSettings settings)
    : ctx_(ctx),
      map_(modbus_mapping_new(kCoilCount, 0, kRegisterCount, 0)),
      relay_(relay),
      scenario_(std::move(scenario)),
      faults_(std::move(faults)),
      served_log_(served_log),
      fault_log_(fault_log),
      settings_(settings) {
    if (map_ == nullptr) throw std::bad_alloc();
    const Image image = scenario_.render();
    std::copy(image.coils.begin(), image.coils.end(), map_->tab_bits);
    std::copy(image.registers.begin(), image.registers.end(), map_->tab_registers);
}

Server::~Server() { modbus_mapping_free(map_); }

Server::Request Server::parse(const std::uint8_t* req, int length, int header) {
    Request request{req[header], -1, -1};
    if (length >= header + 5) {
        request.address = (req[header + 1] << 8) | req[header + 2];
        request.word = (req[header + 3] << 8) | req[header + 4];
    }
    return request;
}

bool Server::run(const std::atomic<bool>& stop, std::string& error) {
    const int header = modbus_get_header_length(ctx_);
    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop) {
        if (relay_.failed()) {
            error = "the line broke";
            return false;
        }
        const int length = modbus_receive(ctx_, req);
        if (length == 0) continue;  // addressed to another slave
        if (length < 0) {
            // Quiet lines time out so that `stop` is looked at; a garbled
            // request is dropped as a controller would drop it.
            if (errno == ETIMEDOUT || errno == EINTR || errno >= MODBUS_ENOBASE) {
                if (settings_.verbose && errno != ETIMEDOUT)
                    std::fprintf(stderr, "vorlan-sim: bad request ignored: %s\n",
                                 modbus_strerror(errno));
                continue;
            }
            error = std::string("receiving: ") + modbus_strerror(errno);
            return false;
        }
        ++requests_;
        const Request request = parse(req, length, header);
        const bool opening = opens_round(request.function, request.address);
        // A master that got nothing it could use from a round's opening read
        // asks again at once, up to its retries: those reads show the same
        // moment. The read after them opens a round of its own, so a dead
        // line still sees the scenario move on.
        const bool asked_again =
            opening && opening_unanswered_ && asked_again_ < settings_.master_retries;
        asked_again_ = asked_again ? asked_again_ + 1 : 0;
        if (opening && !asked_again) {
            if (settings_.rounds != 0 && round_ == settings_.rounds) return true;
            begin_round();
        }
        FaultKind fault = faults_.fault_for(requests_, scenario_.seconds());
        // The request behind a late answer is answered plainly, so that the
        // held answer comes right in front of a real one.
        if (relay_.holding()) fault = FaultKind::none;
        opening_unanswered_ = opening && leaves_unanswered(fault);
        const std::chrono::milliseconds turnaround = settings_.answer_delay.next();
        if (settings_.verbose)
            std::fprintf(stderr, "vorlan-sim: request %llu function %d address %d %s %d fault %s\n",
                         static_cast<unsigned long long>(requests_), request.function,
                         request.address,
                         request.function == MODBUS_FC_WRITE_SINGLE_COIL ||
                                 request.function == MODBUS_FC_WRITE_SINGLE_REGISTER
                             ? "value"
                             : "count",
                         request.word, fault_name(fault));
        if (fault_log_ != nullptr && fault != FaultKind::none) {
            const FaultNote note{requests_,        round_,          fault,
                                 request.function, request.address, request.word};
            std::fputs(format_fault(note).c_str(), fault_log_);
            std::fflush(fault_log_);
        }
        if (fault == FaultKind::hang_up) {
            error = "hung up the line at request " + std::to_string(requests_);
            return false;
        }
        if (!answer(req, length, request, fault, turnaround, stop, error)) return false;
        if (settings_.rounds != 0 && round_ == settings_.rounds &&
            closes_round(request.function, request.address, request.word))
            return true;
    }
    return true;
}

void Server::begin_round() {
    if (++round_ > 1) scenario_.advance();
    const Image image = scenario_.render();
    for (std::size_t i = 0; i < kCoilCount; ++i)
        if (!coils_written_[i]) map_->tab_bits[i] = image.coils[i];
    for (std::size_t i = 0; i < kRegisterCount; ++i)
        if (!registers_written_[i]) map_->tab_registers[i] = image.registers[i];

    if (settings_.verbose)
        std::fprintf(stderr, "vorlan-sim: round %llu t %ld phase %.*s\n",
                     static_cast<unsigned long long>(round_), scenario_.seconds(),
                     static_cast<int>(scenario_.phase_name().size()),
                     scenario_.phase_name().data());
    if (served_log_ == nullptr) return;
    ServedRound served{round_, scenario_.seconds(), std::string(scenario_.phase_name()), {}};
    std::copy(map_->tab_bits, map_->tab_bits + kCoilCount, served.image.coils.begin());
    std::copy(map_->tab_registers, map_->tab_registers + kRegisterCount,
              served.image.registers.begin());
    std::fputs(format_served(served).c_str(), served_log_);
    std::fflush(served_log_);
}

bool Server::answer(const std::uint8_t* req, int length, const Request& request, FaultKind fault,
                    std::chrono::milliseconds turnaround, const std::atomic<bool>& stop,
                    std::string& error) {
    int sent =
        fault == FaultKind::exception
            ? modbus_reply_exception(ctx_, req, static_cast<unsigned>(settings_.exception_code))
            : modbus_reply(ctx_, req, length, map_);
    if (sent < 0) {
        error = std::string("answering: ") + modbus_strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> answer;
    if (!relay_.take_answer(sent, answer, error)) return false;

    // The Modbus layer frames the altered answer, CRC included. Writes were
    // noted from the answer as it was.
    if (fault != FaultKind::exception) note_writes(request, answer);
    std::vector<std::uint8_t> altered = answer;
    altered.resize(answer.size() >= 2 ? answer.size() - 2 : 0);  // without its CRC
    if (alter_answer(fault, altered)) {
        sent = modbus_send_raw_request(ctx_, altered.data(), static_cast<int>(altered.size()));
        if (sent < 0) {
            error = std::string("answering: ") + modbus_strerror(errno);
            return false;
        }
        if (!relay_.take_answer(sent, answer, error)) return false;
    }
    return relay_.deliver(std::move(answer), fault, settings_.slow_ms, turnaround, stop, error);
}

void Server::note_writes(const Request& request, const std::vector<std::uint8_t>& answer) {
    // An exception answer carries the function code with its top bit set; a
    // broadcast has no answer at all, so its range is clamped here.
    if (!answer.empty() && answer[1] != request.function) return;
    auto mark = [](auto& written, int from, int count) {
        for (int i = std::max(from, 0); i < from + count && i < static_cast<int>(written.size());
             ++i)
            written.set(static_cast<std::size_t>(i));
    };
    switch (request.function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
            return mark(coils_written_, request.address, 1);
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            return mark(coils_written_, request.address, request.word);
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            return mark(registers_written_, request.address, 1);
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            return mark(registers_written_, request.address, request.word);
        default:
            return;
    }
}

}  // namespace sim
