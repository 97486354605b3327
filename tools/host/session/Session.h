#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/SPModbus.h"
#include "tools/common/SimProcess.h"
#include "tools/host/bridges/MqttBridge.h"
#include "tools/host/bridges/Notifier.h"
#include "tools/host/options/BenchConfig.h"
#include "tools/host/options/HostOptions.h"
#include "tools/host/run/HistoryDir.h"
#include "tools/host/run/HistoryRecording.h"
#include "tools/host/run/Plugin.h"
#include "tools/host/run/RunObserver.h"
#include "tools/host/run/RunStats.h"
#include "tools/host/run/SetupError.h"
#include "tools/host/run/StopSignals.h"
#include "tools/host/run/WriteDesk.h"
#include "tools/host/run/WriteGuard.h"
#include "tools/host/views/LineWatch.h"
#include "tools/host/views/RoundFacts.h"
#include "tools/line/FrameTrace.h"
#include "tools/line/LineSettings.h"
#include "tools/line/LineTransport.h"

// One controller on the line: its driver, the host's Modbus layer under it
// and the line's state as its rounds tell it.
struct Controller {
    int slave = 0;  // 0: alone on the line, at the line's own address
    std::unique_ptr<line::LineTransport> transport;
    std::unique_ptr<SPModbus> device;  // its code lives in the plug-in, which goes last
    std::optional<LineWatch> watch;    // made with its first round or idle moment
};

// What one command works with: the plug-in and a driver from it for each
// controller on the line, the host's Modbus layer under each driver, the
// history directory and store and, for `simulate`, the simulator as a child
// process. Each step says what failed and with which exit status. Each round
// that ends becomes one RoundFacts (facts_of), which every output of the run
// is told through RunObserver; the history records every controller, the
// console and the broker follow the first (RunObservers decides).
class Session {
public:
    explicit Session(StopSignals& signals);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens (as open() does) and starts the simulator on a pty of its own,
    // at the line settings the host will use; its pty becomes the device.
    Setup start_simulator(const HostOptions& options);
    // Loads the configuration and the plug-in, makes a driver for each
    // controller and initialises it.
    Setup open(const HostOptions& options);
    // Fresh drivers, initialised like the first.
    Setup make_driver(const HostOptions& options);
    // The line settings: the driver's "serialSetting", then the command line.
    Setup line_settings(const HostOptions& options, line::LineSettings& settings) const;
    // The history directory and the history store, those that are asked for.
    Setup open_history(const HostOptions& options);
    // The broker's publisher, if one is asked for; after open_history.
    Setup open_mqtt(const HostOptions& options);
    // Opens the line and starts the loop on it.
    Setup start_line(const line::LineSettings& settings, line::LineBus::Options loop_options,
                     bool trace = false);

    // All of the above that polling needs: open, the line settings, the
    // history and the loop starting rounds.
    Setup start_rounds(const HostOptions& options);
    // Open, the history store if asked for, and a loop that makes one round
    // (so that a write knows the controller's state) and then carries
    // commands only.
    Setup start_commands(const HostOptions& options, line::LineSettings& settings);

    // Why the simulator went away, or nothing while it runs (or none was started).
    std::string peer_gone();

    // How many completed rounds' records could not be stored, and where;
    // nothing when every one was.
    std::string unsaved() const;

    // The pause between rounds: --interval, else the configuration's.
    std::chrono::microseconds interval(const HostOptions& options) const;
    // How long Home Assistant takes the genset's values for current.
    std::chrono::seconds value_expiry(const HostOptions& options) const;
    // The live console's page for --http, when it is known before the console starts.
    static std::string console_url(const std::string& http);
    // The first driver's snapshot text (code 801), or nothing if it gives none.
    std::string snapshot() { return round_facts::ask_snapshot(*controllers_.front()->transport); }
    // What every output shows of a round that ended, asked of its driver
    // once: call it once a round, after the statistics have counted it
    // (round loop's thread only).
    std::shared_ptr<const RoundFacts> facts_of(const line::RoundReport& report);

    // The outputs of the run; those added before the rounds are taken see every one.
    RunObservers& observers() { return observers_; }
    // Tells the write guard and every output of the round.
    void round_ended(const std::shared_ptr<const RoundFacts>& round);
    // A few times a second while no round ends (round loop's thread): each
    // controller's line state, told to the outputs.
    void idle();

    // The way writes reach the controller, guarded by the rounds' freshness
    // and the configuration's remote list, each on record in the store; made
    // by start_rounds and start_commands (on every round the loop reports).
    WriteDesk& writes() { return *desk_; }
    // Tells the guard of a round the caller took itself (the write command's).
    void guard_round(const line::RoundReport& report) {
        guard_->round_ended(report, WriteGuard::Clock::now());
    }
    const WriteGuard& guard() const { return *guard_; }

    // The settings the line was opened with (start_line).
    const line::LineSettings& line() const { return line_; }
    line::LineBus& bus() { return bus_; }
    // The controllers in their turn on the line; the first is the one the
    // history, the console and the broker follow.
    const std::vector<std::unique_ptr<Controller>>& controllers() const { return controllers_; }
    bool several() const { return controllers_.size() > 1; }
    line::LineTransport& transport() { return *controllers_.front()->transport; }
    SPModbus& device() { return *controllers_.front()->device; }
    const SPModbus& device_of(const line::RoundReport& round) const {
        return *controllers_.at(round.station)->device;
    }
    HistoryRecording& recording() { return recording_; }
    // The first controller's statistics; all of them in stats().
    RunStats& stats() { return stats_; }
    const RunStats& stats() const { return stats_; }

private:
    // The line settings as line_settings() makes them, without the device.
    Setup merge_line_settings(const HostOptions& options, line::LineSettings& settings) const;
    // The slave addresses polled: the command line's, else the file's
    // controllers; none: one controller, at the line's own address.
    std::vector<int> polled(const HostOptions& options) const;
    // The guard and the desk, for the line of `settings`.
    void open_writes(const HostOptions& options, const line::LineSettings& settings);

    StopSignals& signals_;
    SimProcess sim_;
    std::string sim_pty_;
    line::LineSettings line_;
    BenchConfig config_;
    std::unique_ptr<Plugin> plugin_;
    line::LineBus bus_;
    std::vector<std::unique_ptr<Controller>> controllers_;
    HistoryDir history_;
    RunStats stats_;
    std::unique_ptr<line::FrameTrace> frame_trace_;  // with --trace
    std::atomic<int> unsaved_{0};
    LineWatch::Settings watch_settings_;  // of each controller's LineWatch
    RunObservers observers_;
    HistoryRecording recording_;
    std::optional<WriteGuard> guard_;
    std::optional<WriteDesk> desk_;
    MqttBridge mqtt_;    // uses the line, the history and the statistics: goes first
    Notifier notifier_;  // uses the history; goes before it
};
