/*
 * Writes the state of a controller, its line and its duties in the Prometheus text format.
 * metrics_text() walks the metric families and picks for each the matching query values and
 * snapshot members, then adds the round and request counters; duty_metrics_text() walks its own
 * table of gauges. Both append to a string through family() and sample() or sample_text(), and a
 * family's header has to be written before its samples. Each piece ends in a newline, so the two
 * results can be joined as they are.
 */
#include "tools/host/views/MetricsText.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>

#include "tools/facts/FieldFacts.h"
#include "vorlan/snapshot_members.h"

using line::kTallyColumns;
using line::RequestTally;
using line::StatsSnapshot;
using line::TallyColumn;
using line::TallyColumnRow;

namespace {

// A label value as the format quotes it.
std::string label(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Backslashes and quotes get a backslash in front and are then added themselves below. A
        // newline is replaced altogether, since a raw one would end the sample in the middle of
        // its label.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// The help text goes in unescaped, so it must not contain a line break or a backslash.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Expects labels already escaped and joined with commas; when there are none the braces are left
// out too.
void sample_text(std::string& out, const std::string& name, const std::string& labels,
                 const std::string& value) {
    out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
}

void sample(std::string& out, const std::string& name, const std::string& labels, double value) {
    char number[32];
    // Ten significant digits hold a present-day Unix time to the whole second: 1700000000.25 is
    // written as 1700000000.
    std::snprintf(number, sizeof number, "%.10g", value);
    sample_text(out, name, labels, number);
}

void family(std::string& out, const MetricFamily& f) { family(out, f.name, f.type, f.help); }

// The rows of a family with a label, one sample per row, its key as the label.
std::string labelled(const MetricFamily& f, const std::string& key) {
    return std::string(f.label) + "=\"" + label(key) + "\"";
}

// One gauge of the duties: its name, its help and its value, when it has one.
struct DutyGauge {
    const char* name;
    const char* help;
    // A plain function pointer, so a table entry can be a lambda only if it captures nothing. An
    // empty result means there is nothing to report, which is different from 0.
    std::optional<double> (*value)(const DutyStatus&);
};

std::optional<double> seconds_of(std::optional<std::int64_t> ms) {
    if (!ms) return std::nullopt;
    // The cast comes before the division to keep the fraction: 1500 ms gives 1.5.
    return static_cast<double>(*ms) / 1000;
}

const ExerciseStatus* exercise_of(const DutyStatus& d) {
    return d.exercise ? &*d.exercise : nullptr;
}

// Points into the status passed in, so the result must not outlive it. Null covers both no
// exercise schedule and a schedule without a run so far.
const HistoryEvent* last_run_of(const DutyStatus& d) {
    return d.exercise && d.exercise->last_run ? &*d.exercise->last_run : nullptr;
}

// Gauges are written in this order. Each function checks the optional parts it needs before
// reading them, and a new entry has to do the same.
const DutyGauge kDutyGauges[] = {
    {"vorlan_service_left_hours", "Running hours to the next service; below 0 when overdue.",
     [](const DutyStatus& d) -> std::optional<double> {
         if (!d.service) return std::nullopt;
         // Dividing as double keeps part hours and the sign: 5400 seconds overdue, held as -5400,
         // gives -1.5.
         return static_cast<double>(d.service->left_s) / 3600;
     }},
    {"vorlan_service_left_days", "Days to the next service; below 0 when overdue.",
     [](const DutyStatus& d) -> std::optional<double> {
         if (!d.service || !d.service->days_left) return std::nullopt;
         return static_cast<double>(*d.service->days_left);
     }},
    {"vorlan_service_due", "1 once the service is due soon or overdue.",
     [](const DutyStatus& d) -> std::optional<double> {
         if (!d.service) return std::nullopt;
         // Every state but ok counts as due, so an overdue service sets this gauge and the overdue
         // one together.
         return d.service->state == ServiceState::ok ? 0 : 1;
     }},
    {"vorlan_service_overdue", "1 once the service is overdue.",
     [](const DutyStatus& d) -> std::optional<double> {
         if (!d.service) return std::nullopt;
         return d.service->state == ServiceState::overdue ? 1 : 0;
     }},
    {"vorlan_service_last_timestamp_seconds", "When the last service was recorded.",
     [](const DutyStatus& d) -> std::optional<double> {
         if (!d.service || !d.service->last) return std::nullopt;
         return seconds_of(d.service->last->at_ms);
     }},
    {"vorlan_exercise_next_due_timestamp_seconds", "When the next exercise run is planned.",
     [](const DutyStatus& d) -> std::optional<double> {
         const ExerciseStatus* e = exercise_of(d);
         return e ? seconds_of(e->next_due_ms) : std::nullopt;
     }},
    {"vorlan_exercise_running", "1 while an exercise run is under way.",
     [](const DutyStatus& d) -> std::optional<double> {
         const ExerciseStatus* e = exercise_of(d);
         if (!e) return std::nullopt;
         return e->running ? 1 : 0;
     }},
    {"vorlan_exercise_last_timestamp_seconds", "When the last exercise run started.",
     [](const DutyStatus& d) -> std::optional<double> {
         const HistoryEvent* run = last_run_of(d);
         return run ? seconds_of(run->at_ms) : std::nullopt;
     }},
    {"vorlan_exercise_last_duration_seconds", "How long the last exercise run lasted.",
     [](const DutyStatus& d) -> std::optional<double> {
         const HistoryEvent* run = last_run_of(d);
         return run ? seconds_of(run->length_ms) : std::nullopt;
     }},
    {"vorlan_exercise_last_load_mean_kw", "The mean active power of the last exercise run.",
     [](const DutyStatus& d) -> std::optional<double> {
         const HistoryEvent* run = last_run_of(d);
         return run ? run->load_mean_kw : std::nullopt;
     }},
    {"vorlan_exercise_last_load_peak_kw", "The peak active power of the last exercise run.",
     [](const DutyStatus& d) -> std::optional<double> {
         const HistoryEvent* run = last_run_of(d);
         return run ? run->load_peak_kw : std::nullopt;
     }},
    {"vorlan_exercise_last_reached_normal", "1 when the last exercise run reached normal running.",
     [](const DutyStatus& d) -> std::optional<double> {
         const HistoryEvent* run = last_run_of(d);
         // Whether the run reached normal running may be unknown; the gauge is then left out
         // rather than written as 0, which would say that it did not.
         if (!run || !run->reached_normal) return std::nullopt;
         return *run->reached_normal ? 1 : 0;
     }},
};

}  // namespace

std::string duty_metrics_text(const DutyStatus& duty) {
    std::string out;
    for (const DutyGauge& gauge : kDutyGauges) {
        const std::optional<double> value = gauge.value(duty);
        // Skipping before the header is written keeps a gauge without a value out of the text
        // entirely, unlike the field families in metrics_text(), whose headers stay.
        if (!value) continue;
        family(out, gauge.name, "gauge", gauge.help);
        sample(out, gauge.name, "", *value);
    }
    return out;
}

std::string metrics_text(int round, const Json::Value& snapshot,
                         const std::vector<QueryValue>& values, const StatsSnapshot& stats,
                         const LineStatus& line, std::optional<int> slave) {
    std::string out;
    // The controller's label before a sample's own.
    const std::string owner = slave ? "slave=\"" + std::to_string(*slave) + "\"" : std::string();
    // Puts a comma in only when both parts are there: slave 2 with request="x" gives
    // slave="2",request="x", and if either part is empty the other stands alone.
    const auto labels = [&owner](const std::string& own) {
        if (owner.empty() || own.empty()) return owner + own;
        return owner + "," + own;
    };
    family(out, "vorlan_up", "gauge", "1 while rounds complete, 0 once the line is lost.");
    sample(out, "vorlan_up", labels(""), line.up() ? 1 : 0);

    // The genset's values only while the line answers: a stale value is no
    // reading. Each spelled as every output spells it.
    const bool live = line.up();
    // The snapshot must be an object or null, since jsoncpp allows looking up a key only in those.
    // A missing member reads as null, so without alerts no alarm samples are written.
    const Json::Value& alerts = snapshot[snapshot_text::alert_array];
    for (const MetricFamily& f : kMetricFamilies) {
        family(out, f);
        // Comes after the header on purpose: while the line is lost each family is still declared,
        // just without samples.
        if (!live) continue;
        if (f.metric == Metric::value)
            for (const QueryValue& value : values)
                if (value.value)
                    sample_text(out, f.name, labels(labelled(f, value.name)), value.text());
        // The same index reads kSnapshotMembers and kFieldFacts, so the two tables must list the
        // same fields in the same order.
        for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
            const SnapshotMember& member = kSnapshotMembers[i];
            if (kFieldFacts[i].metric != f.metric) continue;
            // An empty label name in the family table marks a family whose samples carry no field
            // label.
            const std::string own = *f.label ? labelled(f, member.key) : std::string();
            if (member.rule == SnapshotRule::alarm) {
                // An alarm missing from the alerts object reads as null and is written as 0, while
                // a missing numeric member below gets no sample.
                if (alerts.isObject())
                    sample_text(out, f.name, labels(own), alerts[member.key].asBool() ? "1" : "0");
            } else if (snapshot[member.key].isIntegral()) {
                sample_text(out, f.name, labels(own),
                            value_text::Number{snapshot[member.key].asInt64(), false}.text());
            }
        }
    }

    family(out, "vorlan_round", "gauge", "Number of the latest round shown.");
    sample(out, "vorlan_round", labels(""), round);
    family(out, "vorlan_rounds_completed_total", "counter", "Rounds the driver completed.");
    sample(out, "vorlan_rounds_completed_total", labels(""),
           static_cast<double>(stats.rounds.completed));
    family(out, "vorlan_rounds_broken_total", "counter", "Rounds broken on the line.");
    sample(out, "vorlan_rounds_broken_total", labels(""), static_cast<double>(stats.rounds.broken));
    // Until a round has completed, both timestamp families are left out, headers included.
    if (stats.rounds.last_completed) {
        const auto since = stats.rounds.last_completed->time_since_epoch();
        const double seconds = std::chrono::duration<double>(since).count();
        // The first name is kept for the scrapers that already read it.
        for (const char* name : {"vorlan_last_completed_timestamp_seconds",
                                 "vorlan_last_completed_round_timestamp_seconds"}) {
            family(out, name, "gauge", "When the latest round completed.");
            sample(out, name, labels(""), seconds);
        }
    }

    family(out, "vorlan_requests_sent_total", "counter", "Requests put on the line.");
    for (const RequestTally& t : stats.requests)
        sample(out, "vorlan_requests_sent_total", labels("request=\"" + label(t.name) + "\""),
               static_cast<double>(t.sent));
    family(out, "vorlan_requests_answered_total", "counter", "Requests answered well.");
    for (const RequestTally& t : stats.requests)
        sample(out, "vorlan_requests_answered_total", labels("request=\"" + label(t.name) + "\""),
               static_cast<double>(t.count(TallyColumn::answered)));
    // Each request gets one sample per tally column that has a metric name, zeros included;
    // columns with a null name are not exported. That name is not escaped, so it must hold no
    // quotes or backslashes.
    family(out, "vorlan_request_errors_total", "counter", "Requests that failed, by kind.");
    for (const RequestTally& t : stats.requests)
        for (const TallyColumnRow& column : kTallyColumns)
            if (column.metric != nullptr)
                sample(out, "vorlan_request_errors_total",
                       labels("request=\"" + label(t.name) + "\",kind=\"" + column.metric + "\""),
                       static_cast<double>(t.count(column.column)));
    return out;
}
