#pragma once

#include <chrono>

// How long one character takes on an asynchronous serial line: a start bit,
// the data bits, a parity bit unless there is none, and the stop bits.
constexpr int bits_per_character(int data_bits, char parity, int stop_bits) {
    return 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
}

constexpr std::chrono::nanoseconds character_time(int baud, int data_bits, char parity,
                                                  int stop_bits) {
    return std::chrono::nanoseconds(
        (1000000000LL * bits_per_character(data_bits, parity, stop_bits) + baud / 2) / baud);
}

// The silence that ends a frame, 3.5 characters (from 19200 baud up a fixed
// 1.75 ms, as the protocol has it, so that fast lines need no microsecond timers).
constexpr std::chrono::nanoseconds frame_silence(int baud, std::chrono::nanoseconds character) {
    return baud > 19200 ? std::chrono::nanoseconds(1750000) : character * 7 / 2;
}
