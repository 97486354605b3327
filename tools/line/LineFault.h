#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace line {

// Why a request on the line got no usable answer: a closed list, each with
// one row below for its text, its statistics column and whether the line
// went with it. Round reports, per-request counts and the metrics read it.
enum class LineFault {
    none,         // answered
    timeout,      // no answer within the response timeout
    bad_crc,      // an answer whose CRC is wrong
    bad_frame,    // an answer of the wrong slave, function, address, length or count
    exception,    // an exception answer; its code comes with it
    device_gone,  // the serial device went away (unplugged, closed)
    line_error,   // any other failure of the serial port
    // A line over TCP (a serial device server, a Modbus TCP gateway):
    connection_refused,  // nothing listens at HOST:PORT
    connection_reset,    // the peer closed or reset the connection
    peer_silent,         // the connection was not taken within the response timeout
};

// What was wrong with an answer that came back whole and with a good CRC
// (LineFault::bad_frame). An answer whose bytes go on into the silence after
// it counts as extra.
enum class FrameFault {
    none,
    wrong_slave,
    wrong_function,
    wrong_length,
    wrong_address,
    extra_bytes
};

// The per-request statistics' columns of answers and faults: each request
// is counted in exactly one of them. Every fault reaches its column through
// the rows below, and every output of the counts (the stats table, the stats
// JSON, the metrics) reads the column's row.
enum class TallyColumn {
    answered,
    timeout,
    bad_crc,
    wrong_slave,
    wrong_function,
    wrong_length,  // a wrong address in a write's echo counts here too
    extra,         // answers that bytes followed within the silence after them
    exception,     // by code besides
    line_error,    // the device gone, the port failing, the connection lost
};

struct TallyColumnRow {
    TallyColumn column;
    const char* heading;  // of the stats table; nullptr: shown by code in its own column
    const char* key;      // in the stats JSON
    const char* metric;   // the kind label of the request errors metric; nullptr: none
};

// In the order of the enumeration, which is the order every output shows.
inline constexpr TallyColumnRow kTallyColumns[] = {
    {TallyColumn::answered, "answered", "answered", nullptr},
    {TallyColumn::timeout, "timeout", "timeouts", "timeout"},
    {TallyColumn::bad_crc, "crc", "badCrc", "bad_crc"},
    {TallyColumn::wrong_slave, "slave", "wrongSlave", "wrong_slave"},
    {TallyColumn::wrong_function, "function", "wrongFunction", "wrong_function"},
    {TallyColumn::wrong_length, "length", "wrongLength", "wrong_length"},
    {TallyColumn::extra, "extra", "extraBytes", nullptr},
    {TallyColumn::exception, nullptr, "exceptions", "exception"},
    {TallyColumn::line_error, "line", "lineErrors", "line_error"},
};
inline constexpr std::size_t kTallyColumnCount = std::size(kTallyColumns);

struct LineFaultRow {
    LineFault fault;
    const char* text;
    TallyColumn column;  // for a bad frame, that of FrameFault::none
    bool gone;           // the line itself is gone, not just this answer
};

// In the order of the enumeration.
inline constexpr LineFaultRow kLineFaults[] = {
    {LineFault::none, "answered", TallyColumn::answered, false},
    {LineFault::timeout, "timeout", TallyColumn::timeout, false},
    {LineFault::bad_crc, "bad CRC", TallyColumn::bad_crc, false},
    {LineFault::bad_frame, "bad frame", TallyColumn::wrong_length, false},
    {LineFault::exception, "exception", TallyColumn::exception, false},
    {LineFault::device_gone, "device gone", TallyColumn::line_error, true},
    {LineFault::line_error, "line error", TallyColumn::line_error, false},
    {LineFault::connection_refused, "connection refused", TallyColumn::line_error, true},
    {LineFault::connection_reset, "connection reset", TallyColumn::line_error, true},
    {LineFault::peer_silent, "silent peer", TallyColumn::line_error, true},
};

struct FrameFaultRow {
    FrameFault frame;
    TallyColumn column;
};

// In the order of the enumeration.
inline constexpr FrameFaultRow kFrameFaults[] = {
    {FrameFault::none, TallyColumn::wrong_length},
    {FrameFault::wrong_slave, TallyColumn::wrong_slave},
    {FrameFault::wrong_function, TallyColumn::wrong_function},
    {FrameFault::wrong_length, TallyColumn::wrong_length},
    {FrameFault::wrong_address, TallyColumn::wrong_length},
    {FrameFault::extra_bytes, TallyColumn::extra},
};

constexpr const LineFaultRow& line_fault_row(LineFault fault) {
    return kLineFaults[static_cast<std::size_t>(fault)];
}

constexpr const char* line_fault_text(LineFault fault) { return line_fault_row(fault).text; }

constexpr const TallyColumnRow& tally_column_row(TallyColumn column) {
    return kTallyColumns[static_cast<std::size_t>(column)];
}

// The column an answer with this fault is counted in.
constexpr TallyColumn tally_column(LineFault fault, FrameFault frame) {
    return fault == LineFault::bad_frame ? kFrameFaults[static_cast<std::size_t>(frame)].column
                                         : line_fault_row(fault).column;
}

// The line itself is gone, not just this answer: the device, or the
// connection to it. The run ends there unless it reconnects.
constexpr bool line_gone(LineFault fault) { return line_fault_row(fault).gone; }

namespace line_fault_checks {

template <typename Row, typename Enum, std::size_t N>
constexpr bool in_order(const Row (&rows)[N], Enum Row::*key, Enum last) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].*key) != i) return false;
    return N == static_cast<std::size_t>(last) + 1;
}

// Equal texts, a missing one equal to a missing one only.
constexpr bool same_text(const char* a, const char* b) {
    return a == nullptr || b == nullptr ? a == b : std::string_view(a) == std::string_view(b);
}

// Headings, keys and labels each name one column.
constexpr bool columns_unique() {
    for (std::size_t i = 0; i < kTallyColumnCount; ++i)
        for (std::size_t j = i + 1; j < kTallyColumnCount; ++j) {
            const TallyColumnRow& a = kTallyColumns[i];
            const TallyColumnRow& b = kTallyColumns[j];
            if (same_text(a.key, b.key)) return false;
            if (a.heading != nullptr && same_text(a.heading, b.heading)) return false;
            if (a.metric != nullptr && same_text(a.metric, b.metric)) return false;
        }
    return true;
}

// Only an answer counts as answered, and every column but extra and the
// ones of frames is some fault's.
constexpr bool columns_fit_faults() {
    for (const LineFaultRow& row : kLineFaults)
        if ((row.column == TallyColumn::answered) != (row.fault == LineFault::none)) return false;
    for (const FrameFaultRow& row : kFrameFaults)
        if (row.column == TallyColumn::answered) return false;
    for (const TallyColumnRow& column : kTallyColumns) {
        bool used = false;
        for (const LineFaultRow& row : kLineFaults) used = used || row.column == column.column;
        for (const FrameFaultRow& row : kFrameFaults) used = used || row.column == column.column;
        if (!used) return false;
    }
    return true;
}

}  // namespace line_fault_checks

static_assert(line_fault_checks::in_order(kLineFaults, &LineFaultRow::fault,
                                          LineFault::peer_silent),
              "kLineFaults has every fault, in order");
static_assert(line_fault_checks::in_order(kFrameFaults, &FrameFaultRow::frame,
                                          FrameFault::extra_bytes),
              "kFrameFaults has every frame fault, in order");
static_assert(line_fault_checks::in_order(kTallyColumns, &TallyColumnRow::column,
                                          TallyColumn::line_error),
              "kTallyColumns has every column, in order");
static_assert(line_fault_checks::columns_unique(), "each heading, key and label once");
static_assert(line_fault_checks::columns_fit_faults(), "every column counts some fault");

// The fault that libmodbus's `errno` after a failed call stands for.
LineFault line_fault_of_errno(int error);

// The exception code an `errno` of libmodbus carries; 0 when it is no exception.
int exception_code_of_errno(int error);

// The name of a Modbus exception code ("Illegal data address"); codes that
// Modbus does not define say so rather than pass for an errno.
std::string exception_name(int code);

}  // namespace line
