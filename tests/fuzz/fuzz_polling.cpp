// The polling path as the host's Modbus layer drives it: answers of any
// contents and count under any request tag, mixed with new rounds, write
// commands, value queries and snapshots.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "vorlan/poll_plan.h"
#include "vorlan/query_names.h"

namespace {

// One group a line: the poll steps, the commands, the foreign tags.
// clang-format off
constexpr int kTags[] = {
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    kWriteRegister, kWriteRegisters, kHostCommandJson, kHostCommand,
    0, 5, 10, 33, 100, 205, 207, 209, 211, -1, INT_MIN, INT_MAX,
};
// clang-format on

bool same_record(const Vorlan_Data_t& a, const Vorlan_Data_t& b) {
    // Compares bytes, so it needs no list of members and stays valid when the record gains one.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What process_payload must have done with the tag it found.
void check_answer(VorlanProbe& driver, int tag, int result, const Vorlan_Data_t& before,
                  bool was_ready) {
    // The last tag is left out because it ends the round instead of advancing. A step answered at
    // tag 15 must leave 16, whatever the kind and count of the answer.
    if (tag >= kFirstPollTag && tag < kLastPollTag) {
        fuzz::check(result == 1, "poll step did not go on");
        fuzz::check(driver.request_tag_ == tag + 1, "poll step did not advance the tag");
        return;
    }
    // The tag stays where it is after the last step; data_ready_ is what marks the round as
    // complete.
    if (tag == kLastPollTag) {
        fuzz::check(result == 0, "last step did not end the round");
        fuzz::check(driver.data_ready_ && driver.request_tag_ == tag, "round not completed");
        return;
    }
    // From here on the tag was no poll step, so the answer may change neither the tag, the ready
    // flag nor the record.
    fuzz::check(driver.request_tag_ == tag, "answer changed a tag that is not a poll step");
    fuzz::check(driver.data_ready_ == was_ready, "answer outside a round completed one");
    fuzz::check(same_record(driver.data_, before), "answer outside a round changed the record");
    // Any answer settles a write, even one of bits or with no words: the outcome must be one of
    // the two verdicts and can no longer be pending.
    if (tag == kWriteRegister || tag == kWriteRegisters) {
        fuzz::check(result == 0, "write answer did not end the transaction");
        fuzz::check(
            driver.cmd_result_ == kOutcomeConfirmed || driver.cmd_result_ == kOutcomeNotConfirmed,
            "write answer not judged");
        return;
    }
    fuzz::check(result == 1, "answer under a foreign tag");
}

void answer(VorlanProbe& driver, FuzzedDataProvider& input) {
    const bool bits = input.ConsumeBool();
    const unsigned limit = bits ? SPModbus::kMaxReadBits : SPModbus::kMaxReadRegisters;
    // The host may say more than its table holds; it never hands on more.
    const unsigned count = input.ConsumeIntegralInRange(0u, limit + 8);
    // A count of limit + 8 comes with a table of only limit entries. The table is sized to what is
    // held, so a driver that trusts the count reads past the heap block and the sanitizer reports
    // it.
    const unsigned held = count < limit ? count : limit;

    // The tag, record and flag are taken before the delivery, which may change all three;
    // check_answer judges the result by the tag the driver found.
    const int tag = driver.request_tag_;
    const Vorlan_Data_t before = driver.data_;
    const bool was_ready = driver.data_ready_;
    int result = 0;
    if (bits) {
        std::vector<std::uint8_t> table = input.ConsumeBytes<std::uint8_t>(held);
        // Fills up with zeros when the input runs short, so the table really has the held entries
        // that count claims.
        table.resize(held);
        result = deliver_bits(driver, table.data(), count);
    } else {
        std::vector<std::uint16_t> table(held);
        // ConsumeIntegral gives 0 once the input is spent, so this table needs no padding.
        for (auto& word : table) word = input.ConsumeIntegral<std::uint16_t>();
        result = deliver_registers(driver, table.data(), count);
    }
    check_answer(driver, tag, result, before, was_ready);
}

void write_command(VorlanProbe& driver, FuzzedDataProvider& input) {
    const bool single = input.ConsumeBool();
    // Two words for the single write, two to eight for the other. It is never fewer, because this
    // step expects the command to be accepted; short buffers belong to the control target.
    std::vector<std::uint16_t> words(single ? std::size_t{2}
                                            : input.ConsumeIntegralInRange<std::size_t>(2, 8));
    for (auto& word : words) word = input.ConsumeIntegral<std::uint16_t>();
    int retlen = 0;
    // The length is given in bytes, two per word, so 4 to 16. No out buffer is needed, as the
    // outcome is read from the driver directly.
    const int result =
        driver.DeviceIoControl(single ? kWriteRegister : kWriteRegisters, words.data(),
                               static_cast<int>(words.size() * 2), nullptr, 0, retlen);
    fuzz::check(result == 0, "write command refused");
    // A new command must reset the outcome of an earlier write, or a stale verdict could pass for
    // the answer to this one.
    fuzz::check(driver.cmd_result_ == kOutcomePending, "write command not pending");
}

void query(VorlanProbe& driver, FuzzedDataProvider& input) {
    // Half the names come from the table, the others are random text of up to 16 characters that
    // the driver may refuse.
    fuzz::query(driver, input.ConsumeBool() ? std::string(input.PickValueInArray(kQueryNames).name)
                                            : input.ConsumeRandomLengthString(16));
}

using Action = void (*)(VorlanProbe&, FuzzedDataProvider&);

// Answers come twice as often as the other steps, as on a polled line.
constexpr Action kActions[] = {
    [](VorlanProbe& driver, FuzzedDataProvider& input) {
        // Writes the tag directly, so an answer can meet a step out of order or a tag no round
        // would set. Half the tags come from the table, because a random int is nearly always
        // foreign.
        driver.request_tag_ =
            input.ConsumeBool() ? input.PickValueInArray(kTags) : input.ConsumeIntegral<int>();
    },
    answer,
    answer,
    [](VorlanProbe& driver, FuzzedDataProvider&) { driver.RefreshStatus(); },
    write_command,
    query,
    [](VorlanProbe&, FuzzedDataProvider& input) { fuzz::advance_clocks(input); },
    [](VorlanProbe& driver, FuzzedDataProvider&) { fuzz::snapshot(driver); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    VorlanProbe driver;
    // No recording seam is attached here: the answer step hands tables straight to the driver. The
    // clocks must be set before the first step, since queries and rounds depend on them.
    fuzz::start_driver(driver, input);
    fuzz::run_steps(input, driver, kActions);
    return 0;
}
