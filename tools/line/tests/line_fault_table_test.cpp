// The one list of the line's faults: the names that stored records, the stats
// JSON and the metrics' readers rely on, and the column each answer is
// counted in.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "tools/line/RequestStats.h"
#include "tools/line/RoundEnd.h"

namespace line {
namespace {

std::string text_or_none(const char* text) { return text == nullptr ? "(none)" : text; }

// Holds literal copies of the names, so a renamed text fails here before it reaches a reader of
// stored data. A text changed on purpose has to be changed in these tables too.
TEST(LineFaultTable, TheNamesAreThoseReadersRelyOn) {
    const struct {
        LineFault fault;
        const char* text;
        // Whether the fault means the line itself went away. The fault and the round end it maps
        // to must give the same verdict.
        bool gone;
    } faults[] = {
        {LineFault::none, "answered", false},
        {LineFault::timeout, "timeout", false},
        {LineFault::bad_crc, "bad CRC", false},
        {LineFault::bad_frame, "bad frame", false},
        {LineFault::exception, "exception", false},
        {LineFault::device_gone, "device gone", true},
        {LineFault::line_error, "line error", false},
        {LineFault::connection_refused, "connection refused", true},
        {LineFault::connection_reset, "connection reset", true},
        {LineFault::peer_silent, "silent peer", true},
    };
    for (const auto& c : faults) {
        EXPECT_STREQ(line_fault_text(c.fault), c.text);
        EXPECT_EQ(line_gone(c.fault), c.gone) << c.text;
        // An answered request has no round end, so only the other faults are followed through to
        // one.
        if (c.fault != LineFault::none) {
            // A round broken by the fault ends with the same text.
            const auto end = round_end_of(c.fault);
            // Stops the test on an empty result, because the lines below dereference it.
            ASSERT_TRUE(end) << c.text;
            EXPECT_STREQ(round_end_text(*end), c.text);
            EXPECT_TRUE(is_line_fault(*end)) << c.text;
            EXPECT_EQ(line_gone(*end), c.gone) << c.text;
        }
    }

    // The stats table's headings, the stats JSON's keys, the metric's labels.
    const struct {
        TallyColumn column;
        // Null where the column has no such name: exceptions go without a heading, answered and
        // extra without a metric label.
        const char* heading;
        const char* key;
        const char* metric;
    } columns[] = {
        {TallyColumn::answered, "answered", "answered", nullptr},
        {TallyColumn::timeout, "timeout", "timeouts", "timeout"},
        {TallyColumn::bad_crc, "crc", "badCrc", "bad_crc"},
        {TallyColumn::wrong_slave, "slave", "wrongSlave", "wrong_slave"},
        {TallyColumn::wrong_function, "function", "wrongFunction", "wrong_function"},
        {TallyColumn::wrong_length, "length", "wrongLength", "wrong_length"},
        {TallyColumn::extra, "extra", "extraBytes", nullptr},
        {TallyColumn::exception, nullptr, "exceptions", "exception"},
        {TallyColumn::line_error, "line", "lineErrors", "line_error"},
    };
    // A column added to the enum's count but not to this list fails here, so none goes unchecked.
    ASSERT_EQ(std::size(columns), kTallyColumnCount);
    for (const auto& c : columns) {
        const TallyColumnRow& row = tally_column_row(c.column);
        // Heading and metric may be null and go through text_or_none(); the key is present in
        // every row and is compared directly as text.
        EXPECT_EQ(text_or_none(row.heading), text_or_none(c.heading)) << c.key;
        EXPECT_STREQ(row.key, c.key);
        EXPECT_EQ(text_or_none(row.metric), text_or_none(c.metric)) << c.key;
    }

    // The ends that are no fault of the line.
    for (const RoundEnd end : {RoundEnd::completed, RoundEnd::command_took_line,
                               RoundEnd::abandoned, RoundEnd::interrupted})
        EXPECT_FALSE(is_line_fault(end)) << round_end_text(end);
}

// Each answer is counted once, in its own column; exceptions by code too.
TEST(LineFaultTable, EachAnswerIsCountedInItsColumnAlone) {
    // Only a bad frame is split up by its frame fault. One with no frame fault noted, or with a
    // wrong address, lands in the wrong_length column, and a device or connection that went away
    // counts as a line error.
    const struct {
        LineFault fault;
        FrameFault frame;
        TallyColumn column;
    } cases[] = {
        {LineFault::none, FrameFault::none, TallyColumn::answered},
        {LineFault::timeout, FrameFault::none, TallyColumn::timeout},
        {LineFault::bad_crc, FrameFault::none, TallyColumn::bad_crc},
        {LineFault::bad_frame, FrameFault::none, TallyColumn::wrong_length},
        {LineFault::bad_frame, FrameFault::wrong_slave, TallyColumn::wrong_slave},
        {LineFault::bad_frame, FrameFault::wrong_function, TallyColumn::wrong_function},
        {LineFault::bad_frame, FrameFault::wrong_length, TallyColumn::wrong_length},
        {LineFault::bad_frame, FrameFault::wrong_address, TallyColumn::wrong_length},
        {LineFault::bad_frame, FrameFault::extra_bytes, TallyColumn::extra},
        {LineFault::exception, FrameFault::none, TallyColumn::exception},
        {LineFault::device_gone, FrameFault::none, TallyColumn::line_error},
        {LineFault::line_error, FrameFault::none, TallyColumn::line_error},
        {LineFault::connection_refused, FrameFault::none, TallyColumn::line_error},
        {LineFault::connection_reset, FrameFault::none, TallyColumn::line_error},
        {LineFault::peer_silent, FrameFault::none, TallyColumn::line_error},
    };
    // One write of the value 7 to register 40 serves every case, since the column depends on the
    // answer and not on the request.
    const LineRequest request{LineRequest::Kind::write_register, 40, 1, {7}};
    for (const auto& c : cases) {
        const std::string name = std::string(line_fault_text(c.fault)) + " / frame " +
                                 std::to_string(static_cast<int>(c.frame));
        // Fresh statistics for each case, so the expected counts are exactly 0 or 1 and nothing
        // carries over from the case before.
        RequestStats stats;
        LineAnswer answer;
        answer.fault = c.fault;
        answer.frame_fault = c.frame;
        // Code 4 goes in only with an exception; the tally is later looked up under that same
        // number.
        answer.exception_code = c.fault == LineFault::exception ? 4 : 0;
        stats.record(request, answer, std::chrono::milliseconds(3));

        const StatsSnapshot snapshot = stats.snapshot();
        ASSERT_FALSE(snapshot.requests.empty());
        // back() needs a non-empty list, hence the assertion above; the name check below makes
        // sure the entry belongs to this request before its counts are read.
        const RequestTally& tally = snapshot.requests.back();
        ASSERT_EQ(tally.name, request.describe()) << name;
        EXPECT_EQ(tally.sent, 1u) << name;
        // Goes through the whole table and not just the expected column, so an answer counted
        // twice shows up: a timeout must give 1 under timeout and 0 everywhere else.
        for (const TallyColumnRow& column : kTallyColumns)
            EXPECT_EQ(tally.count(column.column), column.column == c.column ? 1u : 0u)
                << name << ", column " << column.key;
        // The 3 ms passed to record() become a latency sample only for an answered request; the
        // time spent on a failed one must not distort the figures.
        EXPECT_EQ(tally.latency.count(), c.column == TallyColumn::answered ? 1u : 0u) << name;
        if (c.column == TallyColumn::exception) {
            // A size of one together with a hit at key 4 shows that the exception was filed under
            // its own code and no other.
            ASSERT_EQ(tally.exceptions.size(), 1u) << name;
            EXPECT_EQ(tally.exceptions.at(4), 1u) << name;
        } else {
            EXPECT_TRUE(tally.exceptions.empty()) << name;
        }
    }
}

TEST(RoundEnd, EveryEndHasItsOwnText) {
    std::set<std::string> texts;
    // Walks the numeric values from 0 up to peer_silent, so an end numbered after it would escape
    // this check until the bound is moved.
    for (int i = 0; i <= static_cast<int>(RoundEnd::peer_silent); ++i) {
        const auto end = static_cast<RoundEnd>(i);
        const std::string text = round_end_text(end);
        // insert() reports false for a text already in the set. Two ends sharing a text could not
        // both be found again by round_end_of_text() below.
        EXPECT_TRUE(texts.insert(text).second) << text;
        EXPECT_EQ(round_end_of_text(text), end) << text;
    }
    // A text that belongs to no end gives an empty result and not the nearest match: the end's own
    // text is "timeout", not the system's wording for it.
    EXPECT_FALSE(round_end_of_text("Connection timed out"));
}

}  // namespace
}  // namespace line
