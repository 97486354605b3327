// The yardstick for the bench host's own cost: a plain libmodbus master that
// does what `vorlan-host poll --json` does on the line, the 22 reads of the
// poll plan a round, and prints one JSON line of what it read. With --gap it
// keeps the 3.5 characters of silence after every answer that the bench host
// watches, as a sleep: what that wait costs by itself.
//
//   plain_client [--gap] DEVICE ROUNDS
#include <json/value.h>
#include <json/writer.h>
#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "vorlan/poll_plan.h"

namespace {

// 3.5 characters at 9600 8N1.
constexpr auto kGap = std::chrono::microseconds(3646);

}  // namespace

int main(int argc, char** argv) {
    const bool gap = argc == 4 && std::string(argv[1]) == "--gap";
    if (argc != 3 && !gap) {
        std::cerr << "usage: plain_client [--gap] DEVICE ROUNDS\n";
        return 2;
    }
    const char* device = argv[argc - 2];
    const int rounds = std::atoi(argv[argc - 1]);
    modbus_t* ctx = modbus_new_rtu(device, 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) == -1 || modbus_connect(ctx) == -1) {
        std::cerr << "plain_client: " << device << ": " << modbus_strerror(errno) << "\n";
        return 1;
    }
    modbus_set_response_timeout(ctx, 0, 500000);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        Json::Value line(Json::objectValue);
        line["round"] = round;
        Json::Value& coils = line["coils"] = Json::Value(Json::arrayValue);
        Json::Value& registers = line["registers"] = Json::Value(Json::arrayValue);
        for (const PollStep& step : kPollPlan) {
            std::uint8_t bits[MODBUS_MAX_READ_BITS];
            std::uint16_t words[MODBUS_MAX_READ_REGISTERS];
            const bool read_bits = step.kind == AnswerKind::bits;
            const int got = read_bits ? modbus_read_bits(ctx, step.address, step.count, bits)
                                      : modbus_read_registers(ctx, step.address, step.count, words);
            if (got != step.count) {
                ++failed;
                break;
            }
            if (gap) std::this_thread::sleep_for(kGap);
            for (int i = 0; i < step.count; ++i) {
                if (read_bits)
                    coils.append(bits[i]);
                else
                    registers.append(words[i]);
            }
        }
        std::cout << Json::writeString(builder, line) << std::endl;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return failed == 0 ? 0 : 1;
}
