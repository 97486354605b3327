#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One write of the write command: a register and its value, or a run of
// consecutive registers and their values.
struct RegisterWrite {
    int address = 0;
    std::vector<std::uint16_t> values;

    bool operator==(const RegisterWrite& other) const {
        return address == other.address && values == other.values;
    }
};

// A register number or value: decimal or 0x hex, 0 to 65535. False for
// anything else (a sign, a fraction, trailing text, a larger number).
bool parse_word(const std::string& text, int& out);

// REGISTER=VALUE operands, consecutive registers joined into one write of at
// most the protocol's limit. False, with `error` naming the operand, when one
// does not parse or none is given.
bool parse_writes(const std::vector<std::string>& operands, std::vector<RegisterWrite>& writes,
                  std::string& error);

// "register 40 = 7", "registers 50-51 = 1,2": a write as the command reports it.
std::string describe_write(const RegisterWrite& write);
