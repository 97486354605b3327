#include "tools/host/WriteCall.h"

#include <cstdint>
#include <vector>

#include "vorlan/command_codes.h"

WriteOutcome write_and_wait(LineTransport& transport, const RegisterWrite& write,
                            std::chrono::milliseconds patience) {
    std::vector<std::uint16_t> in{static_cast<std::uint16_t>(write.address)};
    in.insert(in.end(), write.values.begin(), write.values.end());
    const int code = write.values.size() == 1 ? kWriteRegister : kWriteRegisters;
    int retlen = 0;
    transport.control(code, in.data(), static_cast<int>(in.size() * 2), nullptr, 0, retlen);
    transport.wait_idle(patience);
    int outcome = kOutcomePending;
    transport.control(0, nullptr, 0, &outcome, sizeof outcome, retlen);
    return write_outcome_of(outcome);
}

std::chrono::milliseconds write_patience(const LineSettings& settings) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(3 * *settings.response_timeout +
                                                                 std::chrono::seconds(1));
}
