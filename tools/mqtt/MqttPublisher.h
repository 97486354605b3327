#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/history/DutyStatus.h"
#include "tools/history/EventDetector.h"
#include "tools/history/HistoryEvent.h"
#include "tools/history/HistoryStore.h"
#include "tools/mqtt/MqttSettings.h"
#include "tools/mqtt/WriteCommand.h"
#include "vorlan/Vorlan_Data_t.h"

// A completed round as the round loop hands it over.
struct PublishedRound {
    int slave = 0;  // whose, with several controllers (MqttSettings::slaves)
    std::int64_t round = 0;
    Moment at;  // of the record's save; the refresh period runs on its steady time
    Vorlan_Data_t record{};
    std::string snapshot;  // the driver's snapshot text (code 801) of this round, as it gave it
    std::optional<LineFigures> line;
    // Where the duties stood once this record was stored; none when nothing
    // is planned or seen.
    std::optional<DutyStatus> duty;
};

struct PublisherStatus {
    bool connected = false;
    std::int64_t connections = 0;      // times a connection was accepted
    std::string last_error;            // why the last attempt or connection failed
    std::int64_t failed_attempts = 0;  // since the last connection
    std::int64_t rounds = 0;           // rounds handed over (a worker behind skips to the latest)
    std::int64_t events = 0;           // events queued
    std::int64_t queued = 0;           // messages in the queue on disk now
    std::int64_t in_flight = 0;        // of them, with the client, waiting for the acknowledgement
    std::int64_t delivered = 0;        // queued messages the broker acknowledged
    std::int64_t dropped = 0;          // messages dropped past a limit
    std::int64_t snapshot_round = 0;   // the last round whose snapshot the broker acknowledged
    std::int64_t writes = 0;           // write messages answered
};

// Publishes the genset to an MQTT broker (the topics: TopicLayout.h).
//
// The round loop's calls never wait for the network or the disk: they put
// what they are given into a hand-off under one mutex and wake the worker.
// Three threads meet there, and only there, each holding the mutex for a
// copy or a swap: the callers (publish_round, publish_event, publish_line),
// the worker (which owns the queue on disk, the state topics and what is in
// flight), and the link (the network, BrokerLink), whose callbacks hand in
// connections, acknowledgements and received messages. The client library's
// handle is shared by the worker (publish) and the link (everything else);
// the library locks it itself.
//
// Events, write results and changed states go through the queue on disk
// (OutboundQueue) and out in their order; a message leaves the queue only
// once the broker has acknowledged it (QoS 1), so neither a broker outage
// nor a restart of the publisher loses one. The snapshot, the statistics,
// the status and the discovery messages are retained and only the latest
// counts: they wait in memory and go out when connected.
//
// Bounds: the hand-off keeps the latest round only (rounds the worker could
// not take in yet are skipped; their events are not) and up to kEventHandoff
// events, past which the oldest are dropped, counted and logged. Write
// messages wait there up to 10,000, each cut to the longest a request can
// be; past that they are counted, and one write result says how many.
// Every write message gets a result on the write result topic. The queue
// on disk holds queue_limit messages; past that the oldest waiting are
// dropped, counted in a loss notice on the event topic, and logged.
class MqttPublisher {
public:
    using Log = std::function<void(const std::string&)>;
    // Rendered on the round loop's thread when due (every statistics_every
    // rounds), so it may read what that thread owns without a lock.
    using StatisticsSource = std::function<std::string()>;
    // Called once per result, from any thread.
    using WriteDone = std::function<void(WriteResult)>;
    // Called on the worker thread for each valid write message: it must only
    // hand the request on (to the round loop's write path, with its checks)
    // and call `done` when the write has ended.
    using WriteHandler = std::function<void(const WriteRequest&, WriteDone done)>;

    struct Hooks {
        Log log;  // lines for a person; from the worker's and the link's threads
        StatisticsSource statistics;
        WriteHandler write;  // needed when writes are allowed
    };

    static constexpr std::size_t kEventHandoff = 10'000;

    // Opens the queue and starts the threads; nothing when the settings or the
    // store are unusable (`error` says why). Connecting is the link's
    // business from then on: a broker that is away is no error here.
    static std::unique_ptr<MqttPublisher> start(MqttSettings settings, Hooks hooks,
                                                std::string& error);
    // "offline", what is queued sent for up to stop_grace while connected
    // (or still on the first attempt to connect), then a clean disconnect.
    ~MqttPublisher();

    // From the round loop's thread (one thread: it counts the rounds).
    void publish_round(PublishedRound&& report);
    void publish_event(const HistoryEvent& event);
    // An event whose message the history store queued itself, in the same
    // transaction as the event (HistoryStore::queue_events with the event
    // topic and event_payload, EventMessages.h): the worker only counts it, follows
    // the line's loss in the status, keeps the queue within its limit and
    // sends it.
    void publish_queued_event(const HistoryEvent& event);
    // A round that did not complete, for the line's quality (of the
    // controller at `slave`, with several).
    void publish_line(const LineFigures& figures, int slave = 0);

    PublisherStatus status() const;
    // Waits until `done` holds for the status, or `deadline`.
    bool wait_for(const std::function<bool(const PublisherStatus&)>& done,
                  std::chrono::steady_clock::time_point deadline) const;

    struct Shared;
    class Worker;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

private:
    MqttPublisher() = default;
    void hand_in(const HistoryEvent& event, bool queued);

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Worker> worker_;
    std::int64_t rounds_seen_ = 0;  // the round loop's own
    StatisticsSource statistics_;
    unsigned statistics_every_ = 0;
    std::size_t controllers_ = 1;
};
