/*
 * Writes a round report as one line of text and reads such a line back. progress_line() adds the
 * cause in parentheses when the round did not complete; parse_progress_line() matches the whole
 * line first and then takes the cause apart. The patterns mirror the written wording, so the two
 * must change together.
 */
#include "tools/host/views/ProgressLine.h"

#include <cmath>
#include <cstdio>
#include <regex>

using line::is_line_fault;
using line::round_end_of_text;
using line::round_end_text;
using line::RoundEnd;
using line::RoundReport;

std::string slave_prefix(const RoundReport& report) {
    return report.slave != 0 ? "slave " + std::to_string(report.slave) + ": " : std::string();
}

std::string progress_line(const RoundReport& report) {
    char body[160];
    std::snprintf(body, sizeof body, "round %d: %s in %.1f ms, %d request%s, %d error%s",
                  report.number, report.completed() ? "completed" : "not completed",
                  static_cast<double>(report.duration.count()) / 1000.0, report.requests,
                  report.requests == 1 ? "" : "s", report.errors, report.errors == 1 ? "" : "s");
    const std::string head = slave_prefix(report) + body;
    return report.completed() ? head : head + " (" + round_cause(report) + ")";
}

std::optional<RoundReport> parse_progress_line(const std::string& line) {
    static const std::regex form(
        R"(^(?:slave (\d+): )?round (\d+): (completed|not completed) in (\d+\.\d) ms, (\d+) requests?, (\d+) errors?(?: \((.*)\))?$)");
    // "<end>[ <code>] at request <n>, <request>[: <detail>]"; requests name no colon.
    static const std::regex line_fault(
        R"(^(.+?)(?: (\d+))? at request (\d+), ([^:]*)(?:: (.*))?$)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return std::nullopt;
    RoundReport report;
    if (m[1].matched) report.slave = std::stoi(m[1]);
    report.number = std::stoi(m[2]);
    // Turns milliseconds back into microseconds, rounding because 3.4 has no exact binary form:
    // 3.4 gives 3400.
    report.duration = std::chrono::microseconds(std::llround(std::stod(m[4]) * 1000));
    report.requests = std::stoi(m[5]);
    report.errors = std::stoi(m[6]);
    const bool completed = m[3] == "completed";
    // A cause must be there exactly when the round did not complete; either mismatch rejects the
    // line.
    if (completed != !m[7].matched) return std::nullopt;
    if (completed) {
        report.end = RoundEnd::completed;
        return report;
    }
    const std::string cause = m[7];
    // Ends that are not line faults have no request details, so the whole cause must be the end's
    // text.
    if (const auto end = round_end_of_text(cause); end && !is_line_fault(*end)) {
        report.end = *end;
        return report;
    }
    std::smatch f;
    if (!std::regex_match(cause, f, line_fault)) return std::nullopt;
    const auto end = round_end_of_text(f[1].str());
    // A code must come with an exception and with no other end: "exception 4 at request 103, ..."
    // passes, "timeout 4 at request 103, ..." does not.
    if (!end || !is_line_fault(*end) || f[2].matched != (*end == RoundEnd::exception))
        return std::nullopt;
    report.end = *end;
    if (f[2].matched) report.exception_code = std::stoi(f[2]);
    report.request_number = std::stoull(f[3]);
    report.request = f[4];
    report.detail = f[5];
    return report;
}
