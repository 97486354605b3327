#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/history/HistoryStore.h"

// A message for a broker, as queued.
struct OutboundMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    // A state: only its latest value counts, so a newer message of the same
    // topic replaces it while it waits.
    bool replaceable = false;
};

// A message read back from the queue.
struct QueuedMessage {
    std::int64_t id = 0;  // the order of queueing; never given twice in one store
    std::int64_t queued_ms = 0;
    std::string topic;
    std::string payload;
    bool retained = false;
    // A loss notice: it stands where dropped messages were and says how many
    // there were; topic and time are its own, its payload is empty.
    std::optional<std::int64_t> lost;
};

// Messages waiting for a broker or another receiver, on disk in the history
// store (its own connection to the file), so that neither an outage nor a
// restart loses them. A queue is one channel of the store's outbox: the
// broker's, or another sender's, each with its own messages. Messages up to `taken_through` have
// been handed to the client and wait for its acknowledgement; they are neither replaced nor
// dropped. The rest wait. One thread uses a queue at a time, and one queue a store: a second
// publisher on the same store would send every message twice, so open() refuses it while the first
// holds the store's lock file
// ("<store>-<channel>.lock", released when the process ends, however it ends).
class OutboundQueue {
public:
    OutboundQueue() = default;
    ~OutboundQueue() { close(); }
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    StoreResult open(const std::string& path, std::string channel = HistoryStore::kBrokerChannel);
    void close();
    bool is_open() const { return store_.is_open(); }

    // Appends `messages` in order, in one transaction. Past `limit` messages
    // in all, the oldest waiting ones are dropped and a loss notice on
    // `loss_topic` takes the place of the last of them, carrying the count of
    // any notice dropped with them; `dropped` counts the messages (not the
    // notices) dropped by this call. The queue then holds at most `limit`.
    StoreResult push(std::int64_t queued_ms, const std::vector<OutboundMessage>& messages,
                     std::int64_t taken_through, std::size_t limit, const std::string& loss_topic,
                     std::size_t& dropped);
    // At most `count` messages after `after_id`, oldest first.
    StoreResult read_after(std::int64_t after_id, std::size_t count,
                           std::vector<QueuedMessage>& out);
    // Acknowledged: gone for good.
    StoreResult remove(const std::vector<std::int64_t>& ids);
    StoreResult size(std::int64_t& count);
    // Brings the queue within `limit` as push() does, for messages that the
    // history store queued itself (HistoryStore::queue_events).
    StoreResult trim(std::int64_t queued_ms, std::int64_t taken_through, std::size_t limit,
                     const std::string& loss_topic, std::size_t& dropped);

private:
    StoreResult step_done(HistoryStore::Statement& statement, const std::string& what);
    StoreResult make_room(std::int64_t queued_ms, std::int64_t taken_through, std::size_t limit,
                          const std::string& loss_topic, std::size_t& dropped);

    class Use;

    HistoryStore store_;
    std::string channel_;
    int lock_fd_ = -1;
    HistoryStore::Statement insert_;
    HistoryStore::Statement replace_;
    HistoryStore::Statement oldest_;
    HistoryStore::Statement drop_;
    HistoryStore::Statement insert_notice_;
    HistoryStore::Statement select_after_;
    HistoryStore::Statement delete_;
    HistoryStore::Statement count_;
};
