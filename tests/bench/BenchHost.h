#pragma once

#include <array>
#include <cstdint>

#include "host/SPModbus.h"
#include "host/standin/HostSeam.h"

// A host whose services all do nothing, so that a measurement holds the
// driver's own work and little else. It remembers the one read in flight,
// which is all a loop needs to play the Modbus layer and answer it.
class BenchSeam : public HostSeam {
public:
    int read_bits(SPModbus&, int address, int count) override {
        pending_ = {Read::bits, address, count};
        return 0;
    }
    int read_registers(SPModbus&, int address, int count) override {
        pending_ = {Read::registers, address, count};
        return 0;
    }

    struct Read {
        enum Kind { none, bits, registers } kind = none;
        int address = 0;
        int count = 0;
    };

    Read take_pending_read() {
        const Read read = pending_;
        pending_ = {};
        return read;
    }

private:
    Read pending_;
};

// The controller of a genset running on load through a mains failure, with
// measurements of the usual size: the snapshot text then has its usual
// length (tenths such as 49.9 serialise with 17 digits).
struct BenchController {
    std::array<std::uint8_t, 80> coils{};
    std::array<std::uint16_t, 64> registers{};

    BenchController();
};

// Answers every read the driver issues until none is pending: after
// RefreshStatus, one whole round.
void answer_reads(SPModbus& device, BenchSeam& seam, const BenchController& controller);

void run_round(SPModbus& device, BenchSeam& seam, const BenchController& controller);
