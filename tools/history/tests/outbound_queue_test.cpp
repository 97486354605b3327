/*
 * Exercises the outbox kept inside the history database, using real files in a temporary
 * directory. Messages enter by a queue's push or through a HistoryStore that turns saved events
 * into payloads, and are read back by id, oldest first. The helpers reduce a queue to short
 * strings or ids, so an expectation can show its whole content in order. Ids only grow, a waiting
 * state is replaced by a newer one of its topic, and past a limit the oldest waiting messages
 * become one counted notice.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/OutboundQueue.h"
#include "tools/history/StoreSchema.h"

namespace {

constexpr char kLossTopic[] = "t/event";
constexpr std::size_t kRoomy = 1000;

// Events and states differ in both flags, and the replacement test relies on it: two equal events
// stay side by side, while a waiting state gives way to a later one of its topic.
OutboundMessage event(int n) { return {"t/event", "e" + std::to_string(n), false, false}; }
OutboundMessage state(const std::string& topic, const std::string& value) {
    return {topic, value, true, true};
}

// What the queue holds, oldest first: payloads, and "lost N" for a notice.
std::vector<std::string> held(OutboundQueue& queue, std::int64_t after = 0) {
    std::vector<QueuedMessage> messages;
    // Reads at most 1000 messages, more than any test here holds, so the result is the whole queue
    // after the given id. A failed read is recorded but does not stop the test, as gtest's ASSERT
    // macros need a function returning void.
    const StoreResult result = queue.read_after(after, 1000, messages);
    EXPECT_TRUE(result.ok()) << result.message;
    std::vector<std::string> out;
    for (const QueuedMessage& m : messages)
        out.push_back(m.lost ? "lost " + std::to_string(*m.lost) : m.payload);
    return out;
}

// Same order as held with its default start, so position i in both lists is the same message;
// tests use this to pick the id of a payload.
std::vector<std::int64_t> ids(OutboundQueue& queue) {
    std::vector<QueuedMessage> messages;
    EXPECT_TRUE(queue.read_after(0, 1000, messages).ok());
    std::vector<std::int64_t> out;
    for (const QueuedMessage& m : messages) out.push_back(m.id);
    return out;
}

void push(OutboundQueue& queue, const std::vector<OutboundMessage>& messages,
          std::int64_t taken_through = 0, std::size_t limit = kRoomy,
          std::size_t* dropped = nullptr) {
    std::size_t n = 0;
    const StoreResult result =
        queue.push(1'700'000'000'000, messages, taken_through, limit, kLossTopic, n);
    ASSERT_TRUE(result.ok()) << result.message;
    if (dropped) *dropped = n;
}

TEST(OutboundQueue, KeepsOrderAcrossReopeningAndNeverGivesAnIdTwice) {
    TempDir dir;
    const std::string path = dir.file("history.db");
    std::vector<std::int64_t> first;
    {
        // The first queue lives in its own block so that its hold on the store ends before the
        // file is opened again.
        OutboundQueue queue;
        const StoreResult opened = queue.open(path);
        ASSERT_TRUE(opened.ok()) << opened.message;
        push(queue, {event(1), event(2), state("t/a", "1"), event(3)});
        first = ids(queue);
    }
    OutboundQueue queue;
    ASSERT_TRUE(queue.open(path).ok());
    ASSERT_EQ(held(queue), (std::vector<std::string>{"e1", "e2", "1", "e3"}));
    EXPECT_EQ(ids(queue), first);
    EXPECT_EQ(held(queue, first[1]), (std::vector<std::string>{"1", "e3"}));

    // Emptied and filled again, the queue goes on counting: a consumer that
    // remembers the last id it saw never takes a new message for an old one.
    ASSERT_TRUE(queue.remove(first).ok());
    std::int64_t size = -1;
    ASSERT_TRUE(queue.size(size).ok());
    EXPECT_EQ(size, 0);
    push(queue, {event(4)});
    ASSERT_EQ(ids(queue).size(), 1u);
    EXPECT_GT(ids(queue)[0], first.back());
}

TEST(OutboundQueue, AWaitingStateGivesWayToANewerOneOfItsTopic) {
    TempDir dir;
    OutboundQueue queue;
    ASSERT_TRUE(queue.open(dir.file("h.db")).ok());
    push(queue, {state("t/a", "a1"), event(1), state("t/b", "b1")});
    // With taken_through left at 0 the earlier messages all count as waiting, so a1 is removed.
    // Its successor joins at the end, behind e1 and b1, rather than in a1's place.
    push(queue, {state("t/a", "a2")});
    EXPECT_EQ(held(queue), (std::vector<std::string>{"e1", "b1", "a2"}));

    // Handed to the client already, a state stays until it is acknowledged;
    // the newer one queues behind it. Events are never replaced.
    const std::int64_t taken = ids(queue).back();
    // Ids up to and including taken count as handed over. That covers a2, so it stays beside a3,
    // and the repeated e1 is stored as a second message although topic and payload are equal.
    push(queue, {state("t/a", "a3"), event(1)}, taken);
    EXPECT_EQ(held(queue), (std::vector<std::string>{"e1", "b1", "a2", "a3", "e1"}));
}

TEST(OutboundQueue, PastItsLimitDropsTheOldestWaitingAndCountsThemInOneNotice) {
    TempDir dir;
    OutboundQueue queue;
    ASSERT_TRUE(queue.open(dir.file("h.db")).ok());
    constexpr std::size_t kLimit = 5;
    std::size_t dropped = 0;

    // The notice takes one of the five places: 8 messages leave room for 4, so e1 to e4 go and the
    // notice says 4.
    push(queue, {event(1), event(2), event(3), event(4), event(5), event(6), event(7), event(8)}, 0,
         kLimit, &dropped);
    EXPECT_EQ(dropped, 4u);
    EXPECT_EQ(held(queue), (std::vector<std::string>{"lost 4", "e5", "e6", "e7", "e8"}));

    // Dropped again, the notice hands its count on to the next.
    push(queue, {event(9), event(10)}, 0, kLimit, &dropped);
    // Seven rows stand against five places. The old notice, e5 and e6 go; dropped counts only the
    // 2 real messages of this push, while the new notice carries 4 + 2 = 6.
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(held(queue), (std::vector<std::string>{"lost 6", "e7", "e8", "e9", "e10"}));
    std::vector<QueuedMessage> messages;
    ASSERT_TRUE(queue.read_after(0, 1, messages).ok());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].topic, kLossTopic);
    EXPECT_FALSE(messages[0].retained);

    // What the client holds is neither dropped nor counted again; the loss
    // falls on what waits behind it.
    const std::vector<std::int64_t> before = ids(queue);
    // before[1] is e7, so the old notice and e7 are fixed and take two places. A second notice
    // needs one more, leaving two for the newest, e10 and e11; e8 and e9 are the 2 counted.
    push(queue, {event(11)}, before[1], kLimit, &dropped);
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(held(queue), (std::vector<std::string>{"lost 6", "e7", "lost 2", "e10", "e11"}));
}

TEST(OutboundQueue, UpgradesAStoreOfTheFirstVersionAndKeepsItsRecords) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    // Builds a version 1 store by hand, with the application id, the first schema step alone and
    // user_version 1, so opening it has to bring it up to kVersion. The probe returns its error
    // text, empty on success.
    ASSERT_EQ(probe_execute(path, std::string("PRAGMA application_id = ") +
                                      std::to_string(store_schema::kApplicationId) + ";" +
                                      store_schema::kSteps[0] + "PRAGMA user_version = 1;"),
              "");
    // A record the old program saved.
    ASSERT_EQ(probe_execute(path,
                            "INSERT INTO records (saved_ms, round, record) VALUES (1, 1, "
                            "zeroblob(131))"),
              "");
    OutboundQueue queue;
    const StoreResult opened = queue.open(path);
    ASSERT_TRUE(opened.ok()) << opened.message;
    push(queue, {event(1)});
    EXPECT_EQ(held(queue), (std::vector<std::string>{"e1"}));
    const ProbedStore probed = probe_store(path);
    ASSERT_EQ(probed.error, "");
    EXPECT_EQ(probed.user_version, store_schema::kVersion);
    EXPECT_EQ(probed.integrity, "ok");
    EXPECT_EQ(probed.rows.size(), 1u);
}

// Two senders share the store's outbox, each on its own channel: what one
// sends, drops or removes is never the other's, and each holds its own lock.
TEST(OutboundQueue, EachChannelIsItsOwnQueue) {
    TempDir dir;
    const std::string path = dir.file("history.db");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    // Every event to the broker; to the other channel only mains failures.
    ASSERT_TRUE(
        store.queue_events(kLossTopic, [](const HistoryEvent& e) { return "m" + e.signal; }).ok());
    ASSERT_TRUE(
        store
            .queue_events(
                {"notify", "http://receiver/", [](const HistoryEvent& e) { return "n" + e.signal; },
                 [](const HistoryEvent& e) { return e.kind == EventKind::mains_failure; }})
            .ok());
    OutboundQueue broker, notify, second_notify;
    ASSERT_TRUE(broker.open(path).ok());
    const StoreResult opened = notify.open(path, "notify");
    ASSERT_TRUE(opened.ok()) << opened.message;
    // Broker and notify are open on the same file at once, so the lock belongs to the channel;
    // only a second holder of the same channel is busy.
    EXPECT_EQ(second_notify.open(path, "notify").outcome, StoreOutcome::busy);

    std::vector<HistoryEvent> events;
    for (int n = 1; n <= 6; ++n) {
        HistoryEvent e;
        e.kind = n % 2 ? EventKind::mains_failure : EventKind::mains_return;
        e.at_ms = n;
        e.signal = std::to_string(n);
        events.push_back(e);
    }
    ASSERT_TRUE(store.save_events(events).ok());
    EXPECT_EQ(held(broker), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));
    EXPECT_EQ(held(notify), (std::vector<std::string>{"n1", "n3", "n5"}));

    // A trim and a removal on one channel leave the other whole.
    std::size_t dropped = 0;
    // With three held and room for two, one place goes to the notice, so n1 and n3 are dropped and
    // n5 stays.
    ASSERT_TRUE(notify.trim(1, 0, 2, "t/notice", dropped).ok());
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(held(notify), (std::vector<std::string>{"lost 2", "n5"}));
    // These ids come from the other channel: the call succeeds but removes nothing from either
    // queue, and the broker's count is still 6 at the end.
    ASSERT_TRUE(broker.remove(ids(notify)).ok());
    EXPECT_EQ(held(notify), (std::vector<std::string>{"lost 2", "n5"}));
    ASSERT_TRUE(notify.remove(ids(notify)).ok());
    EXPECT_TRUE(held(notify).empty());
    std::int64_t count = 0;
    ASSERT_TRUE(broker.size(count).ok());
    EXPECT_EQ(count, 6);
}

}  // namespace

TEST(OutboundQueue, EventsAreQueuedAsTheyAreSavedAndTrimmedToTheLimit) {
    TempDir dir;
    const std::string path = dir.file("history.db");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, HistoryStore::Mode::write).ok());
    ASSERT_TRUE(
        store.queue_events(kLossTopic, [](const HistoryEvent& e) { return "q" + e.signal; }).ok());
    OutboundQueue queue;
    ASSERT_TRUE(queue.open(path).ok());

    const auto events = [](int first, int count) {
        std::vector<HistoryEvent> out;
        for (int n = first; n < first + count; ++n) {
            HistoryEvent e;
            e.at_ms = n;
            e.signal = std::to_string(n);
            out.push_back(e);
        }
        return out;
    };
    Vorlan_Data_t record{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    ASSERT_TRUE(store.save(1, 1, bytes, sizeof record, std::nullopt, events(1, 2)).ok());
    ASSERT_TRUE(store.save_events(events(3, 1)).ok());
    // A save refused as a whole queues nothing either.
    EXPECT_FALSE(store.save(2, 2, bytes, sizeof record - 1, std::nullopt, events(9, 1)).ok());
    push(queue, {state("t/a", "1")});
    EXPECT_EQ(held(queue), (std::vector<std::string>{"q1", "q2", "q3", "1"}));

    // Past the limit, trimmed as the queue's own pushes are: 14 held, so
    // the oldest 5 make room for 9 and the notice.
    ASSERT_TRUE(store.save_events(events(4, 10)).ok());
    std::size_t dropped = 0;
    ASSERT_TRUE(queue.trim(1, 0, 10, kLossTopic, dropped).ok());
    EXPECT_EQ(dropped, 5u);
    const std::vector<std::string> trimmed = held(queue);
    ASSERT_EQ(trimmed.size(), 10u);
    EXPECT_EQ(trimmed.front(), "lost 5");
    // The five dropped are q1, q2, q3, the state and q4, so a waiting state counts towards the
    // loss like an event.
    EXPECT_EQ(trimmed[1], "q5");
}

TEST(OutboundQueue, OnePublisherAtATimeOnAStore) {
    TempDir dir;
    const std::string path = dir.file("history.db");
    OutboundQueue first, second;
    ASSERT_TRUE(first.open(path).ok());
    const StoreResult refused = second.open(path);
    EXPECT_EQ(refused.outcome, StoreOutcome::busy) << refused.message;
    EXPECT_NE(refused.message.find("another publisher"), std::string::npos) << refused.message;
    first.close();
    const StoreResult taken = second.open(path);
    EXPECT_TRUE(taken.ok()) << taken.message;
}
