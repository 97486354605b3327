#include "tests/support/ReportFile.h"

#include <fstream>
#include <iterator>

#include "tests/support/JsonText.h"

namespace {

constexpr char kDataOpen[] = "<script type=\"application/json\" id=\"report-data\">";

}  // namespace

bool write_report_file(const HistoryStore& store, const ReportOptions& options,
                       const std::string& path, ReportFile& report, std::string& error) {
    report.path = path;
    OutputFile out;
    StoreResult result = out.create(path);
    if (result.ok()) result = write_report(store, options, out, &report.summary);
    if (result.ok()) result = out.finish();
    if (!result.ok()) {
        error = result.message;
        return false;
    }
    return read_report_file(path, report, error);
}

bool read_report_file(const std::string& path, ReportFile& report, std::string& error) {
    report.path = path;
    std::ifstream in(path, std::ios::binary);
    report.html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::size_t open = report.html.find(kDataOpen);
    const std::size_t from = open == std::string::npos ? open : open + sizeof kDataOpen - 1;
    const std::size_t to = open == std::string::npos ? open : report.html.find("</script>", from);
    if (to == std::string::npos) {
        error = path + ": no report data in the page";
        return false;
    }
    std::string parse_error;
    if (!read_json(report.html.substr(from, to - from), report.data, parse_error)) {
        error = path + ": the report data is no JSON: " + parse_error;
        return false;
    }
    return true;
}

const Json::Value& report_column(const ReportFile& report, const std::string& panel,
                                 const std::string& label) {
    static const Json::Value none;
    for (const Json::Value& p : report.data["meta"]["panels"]) {
        if (p["id"].asString() != panel) continue;
        for (const Json::Value& series : p["series"])
            if (series["label"].asString() == label)
                return report.data["columns"][series["column"].asUInt()];
    }
    return none;
}
