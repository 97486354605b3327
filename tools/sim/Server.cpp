#include "tools/sim/Server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "tools/sim/PollReads.h"
#include "tools/sim/ServedLog.h"

namespace sim {
namespace {

// The driver's round opens with the first read of its poll plan and closes
// with the last one.
constexpr const PollStep& kRoundFirst = kPollPlan[0];
constexpr const PollStep& kRoundLast = kPollPlan[kPollSteps - 1];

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
        if (reads_step(kRoundFirst, request.function, request.address, request.word)) {
            if (settings_.rounds != 0 && round_ == settings_.rounds) return true;
            begin_round();
        }
        const FaultKind fault = faults_.fault_for(requests_);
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
        if (!answer(req, length, request, fault, turnaround, stop, error)) return false;
        if (settings_.rounds != 0 && round_ == settings_.rounds &&
            reads_step(kRoundLast, request.function, request.address, request.word))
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

    // The write went into the map as asked; only its confirmation lies. The
    // Modbus layer frames the altered echo, CRC included.
    const bool write_echo = answer.size() >= 6 && (answer[1] == MODBUS_FC_WRITE_SINGLE_REGISTER ||
                                                   answer[1] == MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
    if (fault == FaultKind::wrong_echo && write_echo) {
        const int echoed = (answer[4] << 8) | answer[5];
        const int wrong =
            (answer[1] == MODBUS_FC_WRITE_SINGLE_REGISTER ? echoed + 1 : echoed - 1) & 0xFFFF;
        answer[4] = static_cast<std::uint8_t>(wrong >> 8);
        answer[5] = static_cast<std::uint8_t>(wrong & 0xFF);
        sent = modbus_send_raw_request(ctx_, answer.data(), static_cast<int>(answer.size()) - 2);
        if (sent < 0) {
            error = std::string("answering: ") + modbus_strerror(errno);
            return false;
        }
        if (!relay_.take_answer(sent, answer, error)) return false;
    }
    if (fault != FaultKind::exception) note_writes(request, answer);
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
