#include <json/reader.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "vorlan/Vorlan.h"
#include "vorlan/command_codes.h"
#include "vorlan/json_nesting.h"

namespace {

// Real commands nest a few levels. The JSON reader recurses once per level
// (some hundreds of bytes of stack each) and throws only past 1000, which
// would overrun a small host thread's stack long before; deeper texts are
// refused before they reach it.
constexpr int kMaxCommandNesting = 64;

std::uint16_t word_at(const void* in, int index) {
    std::uint16_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
    return word;
}

// Lengths come from other host modules: a negative one holds nothing.
bool holds(void* out, int outlen, std::size_t needed) {
    return out != nullptr && outlen >= 0 && static_cast<std::size_t>(outlen) >= needed;
}

}  // namespace

int Vorlan::DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                            int& retlen) {
    std::cout << "Vorlan::DeviceIoControl " << code << std::endl;

    switch (code) {
        case kWriteRegister:
            return write_register(in, inlen);
        case kWriteRegisters:
            return write_registers(in, inlen);
        case kHostCommandJson:
            return host_command_json(code, in, inlen, out, outlen, retlen);
        case kHostCommand:
            start_command(code);
            return QarnVDevice::DeviceIoControl(code, in, inlen, out, outlen, retlen);
        case kSnapshotText:
        case kSnapshotReference:
            return snapshot(code, out, outlen, retlen);
        default:
            break;
    }

    const int outcome = cmd_result_;
    if (holds(out, outlen, sizeof outcome)) {
        std::memcpy(out, &outcome, sizeof outcome);
        retlen = sizeof outcome;
    } else {
        retlen = 0;
    }
    return QarnVDevice::DeviceIoControl(code, in, inlen, out, outlen, retlen);
}

void Vorlan::start_command(int code) {
    request_tag_ = code;
    cmd_result_ = kOutcomePending;
    OpenPort();
}

int Vorlan::write_register(const void* in, int inlen) {
    if (in == nullptr || inlen < 4) return -1;
    const std::uint16_t address = word_at(in, 0);
    const std::uint16_t value = word_at(in, 1);
    start_command(kWriteRegister);
    cmd_expect_ = value;
    modbus_write_register(address, value);
    return 0;
}

int Vorlan::write_registers(const void* in, int inlen) {
    if (in == nullptr || inlen < 4) return -1;
    const std::uint16_t address = word_at(in, 0);
    const int count = inlen / 2 - 1;
    start_command(kWriteRegisters);
    cmd_expect_ = count;
    // The values start at an odd word of a buffer of any alignment.
    std::vector<unsigned short> values(static_cast<std::size_t>(count));
    std::memcpy(values.data(), static_cast<const unsigned char*>(in) + 2,
                values.size() * sizeof(unsigned short));
    modbus_write_registers(address, count, values.data());
    return 0;
}

int Vorlan::host_command_json(int code, const void* in, int inlen, void* out, int outlen,
                              int& retlen) {
    start_command(code);
    if (inlen < 0 || (in == nullptr && inlen > 0)) return -1;

    const auto* text = static_cast<const char*>(in);
    const std::size_t len = static_cast<std::size_t>(inlen);
    if (nested_deeper_than(text, len, kMaxCommandNesting)) return -1;

    Json::Value document;
    try {
        Json::Reader reader;
        if (!reader.parse(std::string(text, len), document, true)) return -1;
    } catch (const Json::Exception&) {
        return -1;
    }
    // Only an object (or nothing) can carry a "signal_id".
    if (!document.isObject() && !document.isNull()) return -1;

    return QarnVDevice::DeviceIoControl(code, in, inlen, out, outlen, retlen);
}

int Vorlan::snapshot(int code, void* out, int outlen, int& retlen) {
    std::lock_guard<std::mutex> lock(json_mutex_);
    refresh_snapshot_locked();

    if (code == kSnapshotText) {
        const std::string& text = snapshot_text_locked();
        retlen = static_cast<int>(text.size());
        if (!holds(out, outlen, text.size())) return -1;
        std::memcpy(out, text.data(), text.size());
        return 0;
    }

    Json::Value* const document = &json_;
    retlen = sizeof document;
    if (!holds(out, outlen, sizeof document)) return -1;
    std::memcpy(out, &document, sizeof document);
    return 0;
}
