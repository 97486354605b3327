#include "tools/history/OutboundQueue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tools/history/InUse.h"

namespace {

// Every statement is of one channel's messages, bound as parameter 9 (a
// named one would take the number of the next ?N and be bound as that).
constexpr int kChannel = 9;
constexpr char kInsert[] =
    "INSERT INTO outbox (queued_ms, topic, payload, retained, replaceable, channel) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?9)";
constexpr char kReplace[] =
    "DELETE FROM outbox WHERE topic = ?1 AND replaceable = 1 AND id > ?2 AND channel = ?9";
// The oldest waiting messages: how many, how many of them are notices, the
// losses those carry, and the last one's id.
constexpr char kOldest[] =
    "SELECT count(*), count(lost), coalesce(sum(lost), 0), max(id) FROM "
    "(SELECT id, lost FROM outbox WHERE id > ?1 AND channel = ?9 ORDER BY id LIMIT ?2)";
constexpr char kDrop[] = "DELETE FROM outbox WHERE id > ?1 AND id <= ?2 AND channel = ?9";
constexpr char kInsertNotice[] =
    "INSERT INTO outbox (id, queued_ms, topic, payload, retained, replaceable, lost, channel) "
    "VALUES (?1, ?2, ?3, x'', 0, 0, ?4, ?9)";
constexpr char kSelectAfter[] =
    "SELECT id, queued_ms, topic, payload, retained, lost FROM outbox "
    "WHERE id > ?1 AND channel = ?9 ORDER BY id LIMIT ?2";
constexpr char kDelete[] = "DELETE FROM outbox WHERE id = ?1 AND channel = ?9";
constexpr char kCount[] = "SELECT count(*) FROM outbox WHERE channel = ?9";

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string column_string(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    if (!bytes) return {};
    return {static_cast<const char*>(bytes),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

}  // namespace

// A use of a statement: reset when it ends, with this queue's channel bound.
class OutboundQueue::Use : public InUse {
public:
    Use(HistoryStore::Statement& statement, const std::string& channel) : InUse(statement.get()) {
        sqlite3_bind_text(statement.get(), kChannel, channel.data(),
                          static_cast<int>(channel.size()), SQLITE_STATIC);
    }
};

StoreResult OutboundQueue::open(const std::string& path, std::string channel) {
    close();
    channel_ = std::move(channel);
    const std::string lock_path = path + "-" + channel_ + ".lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0) return StoreResult::from_errno(errno, lock_path);
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close();
        if (error != EWOULDBLOCK) return StoreResult::from_errno(error, lock_path);
        return StoreResult::failure(
            StoreOutcome::busy, path,
            "another publisher sends this store's " + channel_ + " queue; one at a time");
    }
    StoreResult result = store_.open(path, HistoryStore::Mode::write);
    const struct {
        const char* sql;
        HistoryStore::Statement* statement;
    } statements[] = {
        {kInsert, &insert_},
        {kReplace, &replace_},
        {kOldest, &oldest_},
        {kDrop, &drop_},
        {kInsertNotice, &insert_notice_},
        {kSelectAfter, &select_after_},
        {kDelete, &delete_},
        {kCount, &count_},
    };
    for (const auto& s : statements)
        if (result.ok()) result = store_.prepare(s.sql, *s.statement);
    if (!result.ok()) close();
    return result;
}

void OutboundQueue::close() {
    for (HistoryStore::Statement* s : {&insert_, &replace_, &oldest_, &drop_, &insert_notice_,
                                       &select_after_, &delete_, &count_})
        s->reset();
    store_.close();
    if (lock_fd_ >= 0) ::close(lock_fd_);  // and the lock with it
    lock_fd_ = -1;
}

StoreResult OutboundQueue::step_done(HistoryStore::Statement& statement, const std::string& what) {
    const int rc = sqlite3_step(statement.get());
    return rc == SQLITE_DONE ? StoreResult{} : store_.failure(rc, what);
}

StoreResult OutboundQueue::make_room(std::int64_t queued_ms, std::int64_t taken_through,
                                     std::size_t limit, const std::string& loss_topic,
                                     std::size_t& dropped) {
    std::int64_t held = 0;
    StoreResult result = size(held);
    if (!result.ok() || held <= static_cast<std::int64_t>(limit)) return result;
    // Room for the notice as well.
    const std::int64_t excess = held - static_cast<std::int64_t>(limit) + 1;

    std::int64_t rows = 0, notices = 0, carried = 0, last = 0;
    {
        Use in_use(oldest_, channel_);
        sqlite3_bind_int64(oldest_.get(), 1, taken_through);
        sqlite3_bind_int64(oldest_.get(), 2, excess);
        const int rc = sqlite3_step(oldest_.get());
        if (rc != SQLITE_ROW) return store_.failure(rc, "finding the oldest queued messages");
        rows = sqlite3_column_int64(oldest_.get(), 0);
        notices = sqlite3_column_int64(oldest_.get(), 1);
        carried = sqlite3_column_int64(oldest_.get(), 2);
        last = sqlite3_column_int64(oldest_.get(), 3);
    }
    if (rows == 0) return {};  // everything is with the client
    {
        Use in_use(drop_, channel_);
        sqlite3_bind_int64(drop_.get(), 1, taken_through);
        sqlite3_bind_int64(drop_.get(), 2, last);
        result = step_done(drop_, "dropping the oldest queued messages");
    }
    if (!result.ok()) return result;
    const std::int64_t messages = rows - notices;
    const std::int64_t lost = messages + carried;
    dropped += static_cast<std::size_t>(messages);
    if (lost == 0) return {};
    Use in_use(insert_notice_, channel_);
    sqlite3_bind_int64(insert_notice_.get(), 1, last);
    sqlite3_bind_int64(insert_notice_.get(), 2, queued_ms);
    bind_text(insert_notice_.get(), 3, loss_topic);
    sqlite3_bind_int64(insert_notice_.get(), 4, lost);
    return step_done(insert_notice_, "queueing a loss notice");
}

StoreResult OutboundQueue::push(std::int64_t queued_ms,
                                const std::vector<OutboundMessage>& messages,
                                std::int64_t taken_through, std::size_t limit,
                                const std::string& loss_topic, std::size_t& dropped) {
    dropped = 0;
    const std::string what = "queueing " + std::to_string(messages.size()) + " messages";
    if (!insert_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path(), what + ": not open");
    if (messages.empty()) return {};
    StoreResult result = store_.execute("BEGIN IMMEDIATE", what);
    if (!result.ok()) return result;
    for (const OutboundMessage& message : messages) {
        if (message.replaceable) {
            Use in_use(replace_, channel_);
            bind_text(replace_.get(), 1, message.topic);
            sqlite3_bind_int64(replace_.get(), 2, taken_through);
            result = step_done(replace_, what);
            if (!result.ok()) break;
        }
        Use in_use(insert_, channel_);
        sqlite3_bind_int64(insert_.get(), 1, queued_ms);
        bind_text(insert_.get(), 2, message.topic);
        sqlite3_bind_blob(insert_.get(), 3, message.payload.data(),
                          static_cast<int>(message.payload.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert_.get(), 4, message.retained ? 1 : 0);
        sqlite3_bind_int(insert_.get(), 5, message.replaceable ? 1 : 0);
        result = step_done(insert_, what);
        if (!result.ok()) break;
    }
    std::size_t made_room = 0;
    if (result.ok()) result = make_room(queued_ms, taken_through, limit, loss_topic, made_room);
    result = store_.commit_or_roll_back(result, what);
    if (result.ok()) dropped = made_room;
    return result;
}

StoreResult OutboundQueue::trim(std::int64_t queued_ms, std::int64_t taken_through,
                                std::size_t limit, const std::string& loss_topic,
                                std::size_t& dropped) {
    dropped = 0;
    const std::string what = "keeping the queue within its limit";
    if (!insert_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path(), what + ": not open");
    StoreResult result = store_.execute("BEGIN IMMEDIATE", what);
    if (!result.ok()) return result;
    std::size_t made_room = 0;
    result = store_.commit_or_roll_back(
        make_room(queued_ms, taken_through, limit, loss_topic, made_room), what);
    if (result.ok()) dropped = made_room;
    return result;
}

StoreResult OutboundQueue::read_after(std::int64_t after_id, std::size_t count,
                                      std::vector<QueuedMessage>& out) {
    out.clear();
    if (!select_after_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path(),
                                    "reading queued messages: not open");
    sqlite3_stmt* statement = select_after_.get();
    Use in_use(select_after_, channel_);
    sqlite3_bind_int64(statement, 1, after_id);
    sqlite3_bind_int64(statement, 2, static_cast<std::int64_t>(count));
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return store_.failure(rc, "reading queued messages");
        QueuedMessage message;
        message.id = sqlite3_column_int64(statement, 0);
        message.queued_ms = sqlite3_column_int64(statement, 1);
        message.topic = column_string(statement, 2);
        message.payload = column_string(statement, 3);
        message.retained = sqlite3_column_int(statement, 4) != 0;
        if (sqlite3_column_type(statement, 5) != SQLITE_NULL)
            message.lost = sqlite3_column_int64(statement, 5);
        out.push_back(std::move(message));
    }
}

StoreResult OutboundQueue::remove(const std::vector<std::int64_t>& ids) {
    const std::string what = "removing " + std::to_string(ids.size()) + " delivered messages";
    if (!delete_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path(), what + ": not open");
    if (ids.empty()) return {};
    StoreResult result = store_.execute("BEGIN IMMEDIATE", what);
    if (!result.ok()) return result;
    for (const std::int64_t id : ids) {
        Use in_use(delete_, channel_);
        sqlite3_bind_int64(delete_.get(), 1, id);
        result = step_done(delete_, what);
        if (!result.ok()) break;
    }
    return store_.commit_or_roll_back(result, what);
}

StoreResult OutboundQueue::size(std::int64_t& count) {
    count = 0;
    if (!count_)
        return StoreResult::failure(StoreOutcome::io_error, store_.path(),
                                    "counting queued messages: not open");
    Use in_use(count_, channel_);
    const int rc = sqlite3_step(count_.get());
    if (rc != SQLITE_ROW) return store_.failure(rc, "counting queued messages");
    count = sqlite3_column_int64(count_.get(), 0);
    return {};
}
