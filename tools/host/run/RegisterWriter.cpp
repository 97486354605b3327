/*
 * Sends one register write through the driver and sums up what happened in a WriteReport. A
 * request that never went on the line is reported as not sent, with the reason. Otherwise the
 * driver's outcome is fetched and judged together with the line's answer.
 */
#include "tools/host/run/RegisterWriter.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "vorlan/command_codes.h"

using line::LineSettings;
using line::LineTransport;

namespace {

// Why a write never went on the line; none when it did.
const char* not_sent_reason(LineTransport::CommandRequest::Fate fate) {
    using Fate = LineTransport::CommandRequest::Fate;
    switch (fate) {
        case Fate::answered:
            return nullptr;
        case Fate::none_posted:
            return "the driver put no request on the line";
        case Fate::replaced:
            return "another request took its place on the line";
        case Fate::not_taken:
            return "the line did not take it in time";
        case Fate::stopped:
            return "the line stopped";
    }
    return "the line stopped";
}

}  // namespace

WriteReport write_through_driver(LineTransport& transport, const RegisterWrite& write,
                                 std::chrono::milliseconds patience) {
    // The address goes first, then the values: three values make four words, passed on as 8 bytes.
    std::vector<std::uint16_t> in{static_cast<std::uint16_t>(write.address)};
    in.insert(in.end(), write.values.begin(), write.values.end());
    const int code = write.values.size() == 1 ? kWriteRegister : kWriteRegisters;
    // Held until return, so that no other holder of the turn can put a command between this one
    // and the reading of its outcome.
    const std::unique_lock<std::mutex> turn = transport.command_turn();
    const LineTransport::CommandRequest request =
        transport.command(code, in.data(), static_cast<int>(in.size() * 2), patience);
    if (const char* why = not_sent_reason(request.fate)) return {WriteOutcome::not_sent, why};
    int outcome = kOutcomePending;
    int retlen = 0;
    transport.control(0, nullptr, 0, &outcome, sizeof outcome, retlen);
    return write_report_of(outcome, request.answer, code == kWriteRegister);
}

std::chrono::milliseconds write_patience(const LineSettings& settings) {
    // A response timeout of 500 ms gives 3 * 500 + 1000 = 2500 ms; the timeout must already be
    // set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(3 * *settings.response_timeout +
                                                                 std::chrono::seconds(1));
}
