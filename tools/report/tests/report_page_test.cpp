#include <gtest/gtest.h>
#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HeadlessBrowser.h"
#include "tests/support/ReportFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"
#include "tools/history/DutyLog.h"
#include "tools/report/PlotTable.h"
#include "tools/report/tests/ScenarioFixture.h"
#include "tools/sim/Scenario.h"

namespace {

using scenario_store::kStartMs;

constexpr std::int64_t at_second(std::int64_t s) { return kStartMs + s * 1000; }

constexpr int kWidth = 1400;
constexpr int kHeight = 1000;

std::string artefact(const std::string& name) {
    std::filesystem::create_directories(VORLAN_REPORT_ARTEFACTS);
    return std::string(VORLAN_REPORT_ARTEFACTS) + "/" + name;
}

// "2024-03-07 09:05:50", as the page shows a time of the local zone.
std::string page_time(std::int64_t ms) {
    const CivilTime t = civil_time(ms, Zone::local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string plot(const std::string& id) {
    return "vorlanReport.board.plots.find(p => p.id === '" + id + "').u";
}

// Every chart shows the same range.
constexpr char kAligned[] = R"((() => {
  const r = vorlanReport.board.plots.map(p => [p.u.scales.x.min, p.u.scales.x.max]);
  return r.every(v => v[0] === r[0][0] && v[1] === r[0][1]);
})())";

// The scenario's store as a report in the build tree, opened in chromium:
// every step of a test that fails says what the page said and threw.
class ReportPage : public ScenarioStoreTest {
protected:
    void TearDown() override {
        if (!HasFailure()) return;
        std::string errors;
        for (const std::string& e : browser_.page_errors()) errors += "\n  " + e;
        ADD_FAILURE() << "page errors:" << errors << "\nchromium said:\n" << browser_.log_tail();
    }

    // The scenario's report, under the test's own name beside the screenshots.
    void write(const ReportOptions& options = {}) {
        const std::string name = std::string("scenario-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 ".html";
        std::string error;
        ASSERT_TRUE(write_report_file(store_, options, artefact(name), report_, error)) << error;
        deadline_ = browser_deadline(report_.html.size());
    }

    // Opens the report (with `fragment` after its address) and waits until it is drawn.
    void open(const std::string& fragment = "") {
        std::string error;
        ASSERT_TRUE(browser_.start(deadline_, error)) << error;
        ASSERT_TRUE(
            browser_.open("file://" + report_.path + fragment, kWidth, kHeight, deadline_, error))
            << error;
        ASSERT_TRUE(browser_.wait_until(
            "window.vorlanReport && (vorlanReport.ready || vorlanReport.error !== null)", deadline_,
            error))
            << error;
        const auto failure = eval("vorlanReport.error");
        ASSERT_TRUE(failure.isNull()) << failure.asString();
    }

    Json::Value eval(const std::string& expression) {
        std::string error;
        const auto value = browser_.evaluate(expression, deadline_, error);
        EXPECT_TRUE(value) << error;
        return value.value_or(Json::Value());
    }

    void wait_until(const std::string& expression) {
        std::string error;
        ASSERT_TRUE(browser_.wait_until(expression, deadline_, error)) << error;
    }

    void screenshot(const std::string& name) {
        std::string error;
        EXPECT_TRUE(browser_.screenshot(artefact(name), deadline_, error)) << error;
    }

    // The events table as shown: [time, text] per row.
    std::vector<std::pair<std::string, std::string>> event_rows() {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Json::Value& row :
             eval("[...document.querySelectorAll('#events tbody tr')]"
                  ".map(r => [r.cells[0].textContent, r.cells[1].textContent])"))
            rows.emplace_back(row[0].asString(), row[1].asString());
        return rows;
    }

    std::vector<std::pair<std::string, std::string>> stored_rows(const TimeRange& range) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const HistoryEvent& e : scenario_store::events(store_, range)) {
            const std::string line = event_line(e, Zone::local);
            rows.emplace_back(page_time(e.at_ms), line.substr(line.find(' ') + 1));
        }
        return rows;
    }

    ReportFile report_;
    HeadlessBrowser browser_;
    HeadlessBrowser::Deadline deadline_ = browser_deadline();
};

TEST_F(ReportPage, DrawsEveryPanelFromItsData) {
    write();
    open();
    const Json::Value summary = eval("vorlanReport.summary()");

    std::vector<std::string> ids;
    for (const Json::Value& p : summary["panels"]) ids.push_back(p["id"].asString());
    std::vector<std::string> table_ids;
    for (const PlotPanel& panel : kPlotPanels) table_ids.push_back(panel.id);
    EXPECT_EQ(ids, table_ids) << "one chart per panel of the plot table, in its order";

    // Each series holds a point per record (the line figures none for the
    // first round's broken count); shown as the snapshot shows them.
    const struct {
        const char* panel;
        const char* label;
        int points;
        double min, max;
    } cases[] = {
        {"voltages", signal_name::gen_ua, 232, 0, 230},
        {"voltages", signal_name::engine_speed, 232, 0, 1500},
        {"frequency", signal_name::gen_freq, 232, 0, 50},
        {"battery", signal_name::battery_voltage, 232, 20.5, 28},
        {"load", signal_name::active_power, 232, 0, 76},
        {"controller", signal_name::controller_state, 232, 0, 11},  // 12 levels, one per state
        {"ats", signal_name::ats_state, 232, 0, 2},
        {"line", "errors", 232, 0, 2},
        {"line", "broken rounds", 231, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.panel) + " " + c.label);
        const Json::Value* found = nullptr;
        for (const Json::Value& p : summary["panels"])
            if (p["id"].asString() == c.panel)
                for (const Json::Value& s : p["series"])
                    if (s["label"].asString() == c.label) found = &s;
        ASSERT_TRUE(found);
        EXPECT_EQ((*found)["points"].asInt(), c.points);
        EXPECT_DOUBLE_EQ((*found)["min"].asDouble(), c.min);
        EXPECT_DOUBLE_EQ((*found)["max"].asDouble(), c.max);
    }
    EXPECT_TRUE(eval(kAligned).asBool());
    // And their plotting areas line up: one time is one column of pixels.
    const Json::Value areas = eval(
        "[...new Set(vorlanReport.board.plots.map(p => p.u.bbox.left + ',' + p.u.bbox.width))]");
    EXPECT_EQ(areas.size(), 1u) << areas;

    // The state lanes are labelled with the snapshot's texts.
    const Json::Value labels = eval(plot("controller") + ".axes[1].values()");
    ASSERT_EQ(labels.size(), 12u);
    EXPECT_EQ(labels[0].asString(), kControllerState.text(0));
    EXPECT_EQ(labels[11].asString(), kControllerState.text(13));

    EXPECT_EQ(event_rows(), stored_rows({}));
    // The day table: one local day, its cells the texts the data gives.
    EXPECT_EQ(eval("[...document.querySelectorAll('#days tbody tr')].map(r => [...r.cells].map("
                   "c => c.textContent))"),
              [&] {
                  Json::Value rows(Json::arrayValue);
                  for (const Json::Value& row : report_.data["meta"]["days"]["rows"])
                      rows.append(row);
                  return rows;
              }());
    EXPECT_EQ(eval("document.querySelectorAll('#days tbody tr').length").asInt(), 1);
    EXPECT_EQ(eval("document.querySelector('#days tbody td').textContent").asString(),
              "2024-03-07");
    EXPECT_TRUE(browser_.page_errors().empty());
    // It asked for nothing but itself.
    ASSERT_FALSE(browser_.requests().empty());
    for (const std::string& url : browser_.requests()) EXPECT_EQ(url, "file://" + report_.path);
    screenshot("scenario-report.png");
}

// The battery alarm was set from 50 s to 55 s: its lane is filled there in
// the alarm colour and nowhere near it; read off the chart's canvas.
TEST_F(ReportPage, AnAlarmSetInTheDataIsAShadedPeriod) {
    write();
    open();
    const std::string lane = signal_name::battery_under_voltage;
    const Json::Value pixels = eval(R"((() => {
      const u = )" + plot("alarms") +
                                    R"(;
      const i = u.series.findIndex(s => s.label === ')" +
                                    lane + R"(');
      const y = u.valToPos(u.series.length - 1 - i + 0.4, "lanes", true);
      const at = ms => Array.from(u.ctx.getImageData(Math.round(u.valToPos(ms, "x", true)),
                                                     Math.round(y), 1, 1).data);
      return [)" + std::to_string(at_second(52) + 500) +
                                    "," + std::to_string(at_second(44)) + "," +
                                    std::to_string(at_second(61)) + R"(].map(at);
    })())");
    ASSERT_EQ(pixels.size(), 3u);
    const auto shaded = [](const Json::Value& rgba) {
        return rgba[3].asInt() > 60 && rgba[0].asInt() > 150 && rgba[1].asInt() < 110 &&
               rgba[2].asInt() < 110;
    };
    EXPECT_TRUE(shaded(pixels[0])) << "inside the period: " << pixels[0];
    EXPECT_FALSE(shaded(pixels[1])) << "before it: " << pixels[1];
    EXPECT_FALSE(shaded(pixels[2])) << "after it: " << pixels[2];

    // The period is listed beside the lanes with its exact times.
    const Json::Value listed =
        eval("[...document.querySelectorAll('#alarms tr[data-alarm=\"" + lane +
             "\"] button.period')]"
             ".map(b => b.textContent)");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].asString(), page_time(at_second(50)) + " → 09:05:55 (5 s)");
}

// A person drags across the voltage plot from the crank to the transfer:
// every chart shows that range, the address keeps it, the events table lists
// only its events; a double click shows all again.
TEST_F(ReportPage, DraggingAcrossOnePlotZoomsThemAll) {
    write();
    open();
    const std::int64_t from = at_second(45), to = at_second(100);
    const Json::Value place =
        eval("(() => { const u = " + plot("voltages") +
             "; const r = u.over.getBoundingClientRect(); return [r.left"
             " + u.valToPos(" +
             std::to_string(from) + ", 'x'), r.left + u.valToPos(" + std::to_string(to) +
             ", 'x'), r.top + r.height / 2, r.top];"
             " })()");
    const double ms_per_pixel =
        eval("(() => { const u = " + plot("voltages") +
             "; return (u.posToVal(100, 'x') - u.posToVal(0, 'x')) / 100; })()")
            .asDouble();
    ASSERT_GT(place[3].asDouble(), 0);
    ASSERT_LT(place[2].asDouble(), kHeight) << "the plot is in the viewport";
    std::string error;
    ASSERT_TRUE(browser_.drag(place[0].asDouble(), place[2].asDouble(), place[1].asDouble(),
                              place[2].asDouble(), deadline_, error))
        << error;
    wait_until(std::string(kAligned) + " && " + plot("battery") + ".scales.x.max < " +
               std::to_string(at_second(150)));

    // Within a pixel or so of where the drag began and ended.
    const Json::Value range = eval("[vorlanReport.board.range.min, vorlanReport.board.range.max]");
    EXPECT_NEAR(range[0].asDouble(), static_cast<double>(from), 1.5 * ms_per_pixel);
    EXPECT_NEAR(range[1].asDouble(), static_cast<double>(to), 1.5 * ms_per_pixel);
    EXPECT_EQ(eval("location.hash").asString(),
              "#range=" + std::to_string(std::llround(range[0].asDouble())) + "-" +
                  std::to_string(std::llround(range[1].asDouble())));
    const auto lo = static_cast<std::int64_t>(std::ceil(range[0].asDouble()));
    const auto hi = static_cast<std::int64_t>(std::floor(range[1].asDouble()));
    const auto shown = event_rows();
    EXPECT_EQ(shown, stored_rows({lo, hi + 1}));
    EXPECT_FALSE(shown.empty());
    screenshot("scenario-report-zoomed.png");

    const Json::Value middle = eval(
        "(() => { const r = " + plot("battery") +
        ".over.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    ASSERT_TRUE(browser_.double_click(middle[0].asDouble(), middle[1].asDouble(), deadline_, error))
        << error;
    wait_until(std::string(kAligned) + " && " + plot("line") +
               ".scales.x.min === " + std::to_string(kStartMs) +
               " && vorlanReport.board.range.max === " + std::to_string(scenario_store::kLastMs));
    EXPECT_EQ(event_rows().size(), stored_rows({}).size());
}

// An address that names a range opens with every chart on it.
TEST_F(ReportPage, AnAddressWithARangeOpensOnIt) {
    write();
    const std::int64_t from = at_second(150), to = at_second(200);
    open("#range=" + std::to_string(from) + "-" + std::to_string(to));
    wait_until(std::string(kAligned) + " && " + plot("ats") +
               ".scales.x.min === " + std::to_string(from) + " && " + plot("voltages") +
               ".scales.x.max === " + std::to_string(to));
    EXPECT_EQ(event_rows(), stored_rows({from, to + 1}));
}

// A range without records is a page that says so, and draws without failing.
TEST_F(ReportPage, ARangeWithoutRecordsSaysSo) {
    ReportOptions options;
    options.range = {at_second(1000), at_second(2000)};
    write(options);
    open();
    EXPECT_EQ(eval("document.getElementById('facts').textContent")
                  .asString()
                  .find("No records in this range; 0 events."),
              0u);
    EXPECT_EQ(eval("document.getElementById('event-note').textContent").asString(),
              "No events in this range.");
    EXPECT_EQ(eval("document.getElementById('alarm-note').textContent").asString(),
              "No alarm was set in this range.");
    EXPECT_EQ(eval("document.getElementById('day-note').textContent").asString(),
              "No records in this range.");
    EXPECT_TRUE(browser_.page_errors().empty());
}

// The duties' section: the countdown, the service recorded, and a row for
// each exercise run or missed exercise; hidden in a store without them.
TEST_F(ReportPage, TheServiceAndTheExercisesHaveASectionOfTheirOwn) {
    write();
    EXPECT_TRUE(report_.data["meta"]["duty"].isNull()) << "nothing to tell: no section";

    ServiceRecord done;
    ASSERT_TRUE(
        DutyLog::record_service(store_, at_second(100), "oil and <b>filters</b>", done).ok());
    HistoryEvent run;
    run.kind = EventKind::exercise_run;
    run.at_ms = at_second(120);
    run.length_ms = 1'200'000;
    run.load_mean_kw = 41.25;
    run.load_peak_kw = 55;
    run.reached_normal = true;
    HistoryEvent missed;
    missed.kind = EventKind::exercise_missed;
    missed.at_ms = at_second(130);
    missed.note = "planned for 2024-03-07T10:00:00.000+08:00";
    ASSERT_TRUE(store_.save_events({run, missed}).ok());
    DutyPlan plan;
    plan.service = ServicePlan{250 * 3600, 25 * 3600, std::nullopt, 0};
    plan.exercise = ExercisePlan{};
    ASSERT_TRUE(DutyLog::set_plan(store_, 0, plan).ok());
    write();
    open();
    EXPECT_FALSE(eval("document.getElementById('duty-section').hidden").asBool());
    const std::string facts = eval("document.getElementById('duty-facts').textContent").asString();
    EXPECT_NE(facts.find("Service in 250.0 h of running time at the range's last record"),
              std::string::npos)
        << facts;
    EXPECT_NE(facts.find("oil and <b>filters</b>"), std::string::npos) << "as text: " << facts;
    EXPECT_NE(facts.find("Exercise planned every Tuesday at 10:00 for 20 min."), std::string::npos)
        << facts;
    const Json::Value rows = eval(
        "[...document.querySelectorAll('#exercises tbody tr')]"
        ".map(r => [...r.cells].map(c => c.textContent))");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].asString(), "run");
    EXPECT_EQ(rows[0][2].asString(), "20 min 0 s");
    EXPECT_EQ(rows[0][3].asString(), "41.3, 55");
    EXPECT_EQ(rows[0][4].asString(), "yes");
    EXPECT_EQ(rows[1][1].asString(), "missed");
    EXPECT_EQ(rows[1][5].asString(), missed.note);
    EXPECT_TRUE(browser_.page_errors().empty());
}

// A day at one record a second is drawn from its buckets: each chart holds
// at most two points a bucket, and the crank dips show in the battery plot.
TEST(ReportPageDay, ADayOfRecordsIsDrawnFromItsBuckets) {
    const ZoneGuard zone(kChinaTime);
    TempDir dir;
    HistoryStore store;
    ASSERT_TRUE(store.open(dir.file("day.db"), HistoryStore::Mode::write).ok());
    std::vector<HistoryRow> rows;
    sim::Scenario scenario(1);
    for (std::int64_t s = 0; s < 86'400; ++s) {
        if (s > 0) scenario.advance();
        rows.push_back(scenario_store::row(scenario, s, kStartMs));
    }
    std::size_t added = 0;
    ASSERT_TRUE(store.add_rows(rows, added).ok());

    ReportFile report;
    std::string error;
    ReportOptions options;
    ASSERT_TRUE(write_report_file(store, options, artefact("day-report.html"), report, error))
        << error;
    EXPECT_GT(report.summary.bucket_ms, 0);
    EXPECT_LE(report.summary.points, 2 * options.max_buckets);

    HeadlessBrowser browser;
    const auto deadline = browser_deadline(report.html.size());
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open("file://" + report.path, kWidth, kHeight, deadline, error)) << error;
    ASSERT_TRUE(browser.wait_until("window.vorlanReport && vorlanReport.ready", deadline, error))
        << error << "\n"
        << browser.log_tail();
    const auto battery = browser.evaluate(
        "vorlanReport.summary().panels.find(p => p.id === 'battery').series[0]", deadline, error);
    ASSERT_TRUE(battery) << error;
    EXPECT_EQ((*battery)["points"].asUInt(), report.summary.points);
    EXPECT_DOUBLE_EQ((*battery)["min"].asDouble(), 20.5) << "the crank dips stay";
    // One crank every 230 s: 376 in the day, each a period of the alarm of 5 s,
    // 31 min 20 s in all; the first ten are listed.
    const auto periods =
        browser.evaluate("document.querySelector('#alarms tr[data-alarm=\"" +
                             std::string(signal_name::battery_under_voltage) + "\"]').textContent",
                         deadline, error);
    ASSERT_TRUE(periods) << error;
    EXPECT_NE(periods->asString().find("37631 min 20 s"), std::string::npos) << *periods;
    EXPECT_NE(periods->asString().find("and 366 more"), std::string::npos) << *periods;
    std::string errors;
    for (const std::string& e : browser.page_errors()) errors += e + "\n";
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_TRUE(browser.screenshot(artefact("day-report.png"), deadline, error)) << error;
}

}  // namespace
