/*
 * Joins a round end's text with the exception code, request and detail, which are added only when
 * the end is a line fault.
 */
#include "tools/line/RoundReport.h"

namespace line {

std::string round_cause(const RoundReport& report) {
    std::string text = round_end_text(report.end);
    if (!is_line_fault(report.end)) return text;
    if (report.end == RoundEnd::exception) text += " " + std::to_string(report.exception_code);
    text += " at request " + std::to_string(report.request_number) + ", " + report.request;
    return report.detail.empty() ? text : text + ": " + report.detail;
}

}  // namespace line
