// The control entry as any host module may call it: command codes with
// buffers and lengths that may be short, negative or missing, between and
// inside poll rounds answered by a fake controller.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/FakeController.h"

namespace {

// Laid out by hand.
// clang-format off
constexpr int kCodes[] = {
    kWriteRegister, kWriteRegisters, kHostCommandJson, kHostCommand, kSnapshotText,
    kSnapshotReference, 0, 1, -1, -5, 205, 207, 209, 211, 309, 311, 319, 321, 800, 802,
    804, 9999, INT_MIN, INT_MAX,
};
// clang-format on

constexpr unsigned char kCanary = 0xA5;

// One input's whole state. What one step leaves in the driver, the map or the last text size
// shapes the steps after it.
struct Rig : fuzz::SeamRig {
    ControllerMap map;
    // Carries retlen from the latest kSnapshotText call to pick_out_size. It is 0 until the first
    // such call.
    int last_text_size = 0;
};

// Half the calls take a code from the table, since a random int would almost never hit a handled
// one.
int pick_code(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.PickValueInArray(kCodes);
    return input.ConsumeIntegral<int>();
}

// A length as a host might pass it: the buffer's own, shorter, or negative.
int pick_length(FuzzedDataProvider& input, std::size_t real) {
    const int whole = static_cast<int>(real);
    // Two draws in four keep the true length. No result exceeds the real size, so any access past
    // the buffer is the driver's doing.
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return input.ConsumeIntegralInRange(0, whole);
        case 1:
            return input.ConsumeIntegralInRange(INT_MIN, -1);
        default:
            return whole;
    }
}

std::size_t pick_out_size(FuzzedDataProvider& input, const Rig& rig) {
    // With a last text of 3000 bytes, case 1 gives 2999, 3000 or 3001: one short, exact and one
    // over. With 0 it gives 0 to 2, and the subtraction is skipped because an unsigned 0 - 1 would
    // wrap.
    const auto near_text = static_cast<std::size_t>(rig.last_text_size);
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:
            // Small sizes straddle what an int outcome or a pointer needs; the default of 4 fits
            // the outcome exactly.
            return input.ConsumeIntegralInRange<std::size_t>(0, 8);
        case 1:
            // Around the size the last snapshot asked for.
            return near_text + input.ConsumeIntegralInRange<std::size_t>(0, 2) -
                   (near_text > 0 ? 1 : 0);
        case 2:
            return input.ConsumeIntegralInRange<std::size_t>(0, 8192);
        default:
            return 4;
    }
}

// Checks the half-open range [from, to), so an empty range passes. Callers name the part of out
// that the call had no right to write.
bool untouched(const unsigned char* out, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (out[i] != kCanary) return false;
    return true;
}

void control_call(Rig& rig, FuzzedDataProvider& input) {
    const int code = pick_code(input);

    std::vector<unsigned char> in_bytes;
    // The extra ConsumeBool is drawn only for the JSON command, which then gets text of up to 512
    // characters. Otherwise the input buffer is 0 to 80 raw bytes.
    if (code == kHostCommandJson && input.ConsumeBool()) {
        const std::string text = input.ConsumeRandomLengthString(512);
        in_bytes.assign(text.begin(), text.end());
    } else {
        in_bytes =
            input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(0, 80));
    }
    // A null input needs an empty buffer, and its length is then drawn from INT_MIN to 0, so null
    // never comes with a positive length.
    const bool no_in = in_bytes.empty() && input.ConsumeBool();
    const auto in = fuzz::exact_buffer(in_bytes.size());
    if (!in_bytes.empty()) std::memcpy(in.get(), in_bytes.data(), in_bytes.size());
    const int inlen =
        no_in ? input.ConsumeIntegralInRange(INT_MIN, 0) : pick_length(input, in_bytes.size());

    const std::size_t out_size = pick_out_size(input, rig);
    // Null is possible only at size 0, where pick_length can return nothing above 0.
    const bool no_out = out_size == 0 && input.ConsumeBool();
    const auto out = fuzz::exact_buffer(out_size);
    std::memset(out.get(), kCanary, out_size);
    // May be less than out_size. The bytes between the two exist but are off limits, and the
    // canary shows whether the driver kept to outlen.
    const int outlen = pick_length(input, out_size);
    // Drawn anew for each call, so the default branch below can tell a result passed on from the
    // base from a constant.
    rig.seam.base_ioctl_result = input.ConsumeIntegralInRange(-2, 2);

    // Read before the call, because the default branch expects the outcome as it stood when the
    // call was made.
    const int outcome_before = rig.driver.cmd_result_;
    // An unlikely start value, so a retlen the driver forgets to set fails the checks that expect
    // 0, 4 or a size within out.
    int retlen = 0x5A5A5A5A;
    const int result = rig.driver.DeviceIoControl(code, no_in ? nullptr : in.get(), inlen,
                                                  no_out ? nullptr : out.get(), outlen, retlen);

    // A negative outlen counts as no room. Cast directly, -5 would become a huge size and let
    // every bound below pass.
    const std::size_t room = outlen > 0 ? static_cast<std::size_t>(outlen) : 0;
    switch (code) {
        case kWriteRegister:
        case kWriteRegisters:
            fuzz::check(result == 0 || result == -1, "write command result");
            fuzz::check(untouched(out.get(), 0, out_size), "write command wrote to out");
            return;
        case kHostCommandJson:
        case kHostCommand:
            fuzz::check(untouched(out.get(), 0, out_size), "host command wrote to out");
            return;
        case kSnapshotText:
        case kSnapshotReference:
            // Stored before the result is looked at: a refused call also reports the size it
            // needs, and that lets a later call come close to it.
            if (code == kSnapshotText) rig.last_text_size = retlen;
            if (result != 0) {
                fuzz::check(result == -1, "snapshot result");
                fuzz::check(untouched(out.get(), 0, out_size), "refused snapshot wrote to out");
                return;
            }
            // Bounded by room and not by out_size, since the driver may use only what outlen
            // granted. It also keeps the start of the range checked next inside the allocation.
            fuzz::check(retlen > 0 && static_cast<std::size_t>(retlen) <= room,
                        "snapshot retlen beyond out");
            fuzz::check(untouched(out.get(), static_cast<std::size_t>(retlen), out_size),
                        "snapshot wrote past retlen");
            // Here out receives an address instead of text. It must point at the driver's own
            // json_, not at a copy.
            if (code == kSnapshotReference) {
                const Json::Value* document = nullptr;
                std::memcpy(&document, out.get(), sizeof document);
                fuzz::check(document == &rig.driver.json_, "803 gave another address");
            }
            return;
        default:
            fuzz::check(result == rig.seam.base_ioctl_result, "base result not passed on");
            // An outlen of 3 must give retlen 0 and leave out alone; an outlen of 4 or more gets
            // the four bytes of the outcome.
            if (room < sizeof(int) || no_out) {
                fuzz::check(retlen == 0, "outcome retlen with a short out");
                fuzz::check(untouched(out.get(), 0, out_size), "outcome written to a short out");
                return;
            }
            int outcome = 0;
            std::memcpy(&outcome, out.get(), sizeof outcome);
            // retlen stays 4 however large out is, and the bytes after the outcome must keep the
            // canary.
            fuzz::check(retlen == 4 && outcome == outcome_before, "outcome not copied out");
            fuzz::check(untouched(out.get(), sizeof outcome, out_size), "outcome overran");
            return;
    }
}

void change_map(Rig& rig, FuzzedDataProvider& input) {
    const int changes = input.ConsumeIntegralInRange(1, 8);
    for (int i = 0; i < changes; ++i) {
        // Coils take any byte, not just 0 and 1, so the driver also meets unusual values for a set
        // bit.
        if (input.ConsumeBool())
            rig.map.coils[input.ConsumeIntegralInRange<std::size_t>(0, rig.map.coils.size() - 1)] =
                input.ConsumeIntegral<std::uint8_t>();
        else
            rig.map.registers[input.ConsumeIntegralInRange<std::size_t>(
                0, rig.map.registers.size() - 1)] = input.ConsumeIntegral<std::uint16_t>();
    }
}

// The host's answer to a write: whatever the controller echoed.
void write_answer(Rig& rig, FuzzedDataProvider& input) {
    std::uint16_t words[2] = {input.ConsumeIntegral<std::uint16_t>(),
                              input.ConsumeIntegral<std::uint16_t>()};
    if (input.ConsumeBool()) words[0] = 16;
    // A random word would match what the driver expects about once in 65536 tries, so half the
    // answers copy cmd_expect_ and make a confirmed write reachable.
    if (input.ConsumeBool()) words[1] = static_cast<std::uint16_t>(rig.driver.cmd_expect_);
    // The count may be 0 or 1, which hands over an answer missing one or both words, but never
    // more than the array holds.
    deliver_registers(rig.driver, words, input.ConsumeIntegralInRange(0u, 2u));
}

using Action = void (*)(Rig&, FuzzedDataProvider&);

// Control calls come twice as often as the other steps.
constexpr Action kActions[] = {
    control_call,
    control_call,
    [](Rig& rig, FuzzedDataProvider& input) {
        // A whole round, after which the recorded calls are dropped so they do not pile up over a
        // long input.
        run_round(rig.driver, rig.seam, rig.map);
        rig.seam.clear();
        fuzz::advance_clocks(input);
    },
    [](Rig& rig, FuzzedDataProvider& input) {
        // Starts a round and may stop answering partway, so that the next control call or write
        // answer lands inside it.
        rig.driver.RefreshStatus();
        answer_reads(rig.driver, rig.seam, rig.map, input.ConsumeIntegralInRange(0, 22));
    },
    [](Rig& rig, FuzzedDataProvider& input) {
        // Goes on from wherever the last step left the round, without starting a new one.
        answer_reads(rig.driver, rig.seam, rig.map, input.ConsumeIntegralInRange(1, 22));
    },
    write_answer,
    change_map,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Rig rig;
    // Half the inputs set the mode through InitSetting, as a host would; the others keep the mode
    // the driver was built with.
    if (input.ConsumeBool()) {
        Json::Value config;
        config["appSetting"]["b_mode"] = input.ConsumeIntegralInRange(0, 4);
        rig.driver.InitSetting(config);
    }
    fuzz::run_steps(input, rig, kActions);
    return 0;
}
