#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "tools/facts/FieldFacts.h"
#include "tools/report/TableChecks.h"
#include "vorlan/signal_names.h"
#include "vorlan/snapshot_members.h"

// The plots of the history, panel by panel, all on one time axis: the report
// draws them from the store, the live console from the rounds as they come.

enum class PanelKind {
    lines,   // measurements, on a left and maybe a right axis
    steps,   // one enumerated register as a staircase labelled with its texts
    lanes,   // every alarm flag of the snapshot, one lane each, set periods shaded
    counts,  // the line's figures of each round
};

// Where a series' values come from.
enum class SeriesSource {
    member,         // a snapshot member: a number, tenths or an enumeration
    line_errors,    // requests of the round that failed
    broken_rounds,  // rounds begun and not completed since the one before
    round_time,     // how long the round took on the line
};

enum class PlotAxis { left, right };

struct PlotPanel {
    const char* id;
    const char* title;
    PanelKind kind;
};

struct PlotSeries {
    const char* panel;  // a PlotPanel id
    SeriesSource source;
    const char* key;  // the member's signal name, or the line figure's label
    PlotAxis axis;
    const char* color;
    bool dashed;                 // mains beside the generator's solid lines
    const char* unit = nullptr;  // a line figure's; a member's comes from its facts
};

inline constexpr PlotPanel kPlotPanels[] = {
    {"voltages", "Voltages and engine speed", PanelKind::lines},
    {"frequency", "Frequency", PanelKind::lines},
    {"battery", "Battery", PanelKind::lines},
    {"load", "Load", PanelKind::lines},
    {"controller", "Controller state", PanelKind::steps},
    {"ats", "ATS state", PanelKind::steps},
    {"alarms", "Alarms", PanelKind::lanes},
    {"line", "Line quality", PanelKind::counts},
};

namespace plot_color {
inline constexpr char phase_a[] = "#d62728";
inline constexpr char phase_b[] = "#2ca02c";
inline constexpr char phase_c[] = "#1f77b4";
inline constexpr char secondary[] = "#555555";
inline constexpr char battery[] = "#9467bd";
inline constexpr char power[] = "#ff7f0e";
inline constexpr char state[] = "#333333";
}  // namespace plot_color

// clang-format off
inline constexpr PlotSeries kPlotSeries[] = {
    // panel     source                       key                               axis            colour                dashed, unit
    {"voltages",  SeriesSource::member,        signal_name::gen_ua,              PlotAxis::left, plot_color::phase_a,  false},
    {"voltages",  SeriesSource::member,        signal_name::gen_ub,              PlotAxis::left, plot_color::phase_b,  false},
    {"voltages",  SeriesSource::member,        signal_name::gen_uc,              PlotAxis::left, plot_color::phase_c,  false},
    {"voltages",  SeriesSource::member,        signal_name::mains_ua,            PlotAxis::left, plot_color::phase_a,  true},
    {"voltages",  SeriesSource::member,        signal_name::mains_ub,            PlotAxis::left, plot_color::phase_b,  true},
    {"voltages",  SeriesSource::member,        signal_name::mains_uc,            PlotAxis::left, plot_color::phase_c,  true},
    {"voltages",  SeriesSource::member,        signal_name::engine_speed,        PlotAxis::right,plot_color::secondary,false},
    {"frequency", SeriesSource::member,        signal_name::gen_freq,            PlotAxis::left, plot_color::phase_a,  false},
    {"frequency", SeriesSource::member,        signal_name::mains_freq,          PlotAxis::left, plot_color::phase_c,  true},
    {"battery",   SeriesSource::member,        signal_name::battery_voltage,     PlotAxis::left, plot_color::battery,  false},
    {"load",      SeriesSource::member,        signal_name::current_ia,          PlotAxis::left, plot_color::phase_a,  false},
    {"load",      SeriesSource::member,        signal_name::current_ib,          PlotAxis::left, plot_color::phase_b,  false},
    {"load",      SeriesSource::member,        signal_name::current_ic,          PlotAxis::left, plot_color::phase_c,  false},
    {"load",      SeriesSource::member,        signal_name::active_power,        PlotAxis::right,plot_color::power,    false},
    {"controller",SeriesSource::member,        signal_name::controller_state,    PlotAxis::left, plot_color::state,    false},
    {"ats",       SeriesSource::member,        signal_name::ats_state,           PlotAxis::left, plot_color::state,    false},
    {"line",      SeriesSource::line_errors,   "errors",                         PlotAxis::left, plot_color::power,    false, ""},
    {"line",      SeriesSource::broken_rounds, "broken rounds",                  PlotAxis::left, plot_color::phase_a,  false, ""},
    {"line",      SeriesSource::round_time,    "round time",                     PlotAxis::right,plot_color::secondary,false, "ms"},
};
// clang-format on

// The row of kSnapshotMembers with this key; the row count when none has it.
constexpr std::size_t snapshot_member_index(std::string_view key) {
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i)
        if (key == kSnapshotMembers[i].key) return i;
    return std::size(kSnapshotMembers);
}

constexpr const PlotPanel* find_plot_panel(std::string_view id) {
    for (const PlotPanel& panel : kPlotPanels)
        if (id == panel.id) return &panel;
    return nullptr;
}

constexpr std::string_view series_unit(const PlotSeries& series) {
    return series.source == SeriesSource::member ? unit_of(series.key)
                                                 : std::string_view(series.unit);
}

namespace plot_table_checks {

// Every series is drawn by its panel's kind: measurements on lines, one
// enumeration per staircase, the line's figures as counts; the lanes take the
// alarm members themselves.
constexpr bool series_fit_their_panels() {
    for (const PlotSeries& series : kPlotSeries) {
        const PlotPanel* panel = find_plot_panel(series.panel);
        if (!panel) return false;
        const bool member = series.source == SeriesSource::member;
        const std::size_t at = member ? snapshot_member_index(series.key) : 0;
        if (member && at == std::size(kSnapshotMembers)) return false;
        const SnapshotRule rule = member ? kSnapshotMembers[at].rule : SnapshotRule::number;
        switch (panel->kind) {
            case PanelKind::lines:
                if (!member || (rule != SnapshotRule::number && rule != SnapshotRule::tenths))
                    return false;
                break;
            case PanelKind::steps:
                if (!member || rule != SnapshotRule::enumeration) return false;
                break;
            case PanelKind::lanes:
                return false;
            case PanelKind::counts:
                if (member || series.unit == nullptr) return false;
                break;
        }
    }
    return true;
}

constexpr std::size_t series_in(std::string_view panel) {
    std::size_t n = 0;
    for (const PlotSeries& series : kPlotSeries) n += panel == series.panel;
    return n;
}

constexpr bool every_panel_drawn() {
    for (const PlotPanel& panel : kPlotPanels) {
        const std::size_t n = series_in(panel.id);
        if (panel.kind == PanelKind::lanes ? n != 0 : n == 0) return false;
        if (panel.kind == PanelKind::steps && n != 1) return false;
    }
    return true;
}

static_assert(table_checks::unique(kPlotPanels, &PlotPanel::id));
static_assert(series_fit_their_panels());
static_assert(every_panel_drawn());

}  // namespace plot_table_checks
