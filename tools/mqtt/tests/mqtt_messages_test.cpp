/*
 * Pins down the texts that go over MQTT in both directions: state, line and event payloads going
 * out, and write requests coming in with their results. Outgoing tests fill a record or event by
 * hand, run it through the builder and compare the payload or its parsed members. Incoming tests
 * feed texts to parse_write_request() and check what was taken or why it was refused. Each test
 * builds its own data, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/JsonExpect.h"
#include "tools/facts/FieldFacts.h"
#include "tools/mqtt/EventMessages.h"
#include "tools/mqtt/LineQuality.h"
#include "tools/mqtt/StateMessages.h"
#include "tools/mqtt/TopicLayout.h"
#include "tools/mqtt/WriteCommand.h"
#include "vorlan/poll_plan.h"

namespace {

// Writes two bytes at a byte offset in the machine's own byte order, without regard to the
// member's type. The offset must leave room for both bytes inside the record.
void set_word(Vorlan_Data_t& record, std::size_t offset, std::uint16_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, &value, sizeof value);
}

// A repeated topic overwrites the earlier payload, so the map ends up smaller than the list; the
// first test uses this to find duplicates.
std::map<std::string, std::string> by_topic(const std::vector<TopicMessage>& messages) {
    std::map<std::string, std::string> out;
    for (const TopicMessage& m : messages) out[m.topic] = m.payload;
    return out;
}

const TopicLayout kLayout("vorlan/7", "homeassistant");

TEST(StateMessages, EachPublishedMemberWithItsNameAndScaling) {
    Vorlan_Data_t record{};
    set_word(record, VORLAN_FIELD(gen_ua), 230);
    // The highest word must come out as 65535, which shows that plain measured values are read as
    // unsigned.
    set_word(record, VORLAN_FIELD(gen_uca), 65535);
    // One decimal place is implied in this register, so 499 is published as 49.9.
    set_word(record, VORLAN_FIELD(gen_freq), 499);
    set_word(record, VORLAN_FIELD(battery_voltage), 245);
    set_word(record, VORLAN_FIELD(controller_state), 9);
    // A value without a meaning of its own still has to be published, with a text that marks it as
    // invalid.
    set_word(record, VORLAN_FIELD(ats_state), 1);
    set_word(record, VORLAN_FIELD(mains_state), 1);
    set_word(record, VORLAN_FIELD(mains_ua), 231);
    set_word(record, VORLAN_FIELD(mains_freq), 501);
    set_word(record, VORLAN_FIELD(current_ic), 1234);
    set_word(record, VORLAN_FIELD(engine_speed), 15003);
    set_word(record, VORLAN_FIELD(active_power), 48);
    // Counters: the high word first, joined into a signed total.
    set_word(record, VORLAN_FIELD(energy_hi), 0x0001);
    // Together with the high word this is 0x00012345, or 65536 + 9029 = 74565. Swapped words would
    // give a wholly different total.
    set_word(record, VORLAN_FIELD(energy_lo), 0x2345);
    set_word(record, VORLAN_FIELD(start_count_hi), 0xffff);
    // The joined word 0xfffffffe is -2 as a signed 32-bit number, so sign is applied after joining
    // and not to each half.
    set_word(record, VORLAN_FIELD(start_count_lo), 0xfffe);
    // The high word stays 0 from the record's initialisation, so the total is the low word alone.
    set_word(record, VORLAN_FIELD(run_hours_lo), 1200);
    record.mains_failure = 1;
    // This flag is published under "alarm", although the discovery test treats it as a status: the
    // topic branch follows the member's rule, not whether something is wrong.
    record.mains_on_load = 1;
    // Fields that are no topic of their own change nothing.
    set_word(record, VORLAN_FIELD(run_minutes), 59);
    set_word(record, VORLAN_FIELD(key_state), 3);

    const std::vector<TopicMessage> messages = record_state(kLayout, record);
    // 25 measured values and 3 counters, 25 alarm flags and 19 other flags,
    // 4 enumerated states.
    EXPECT_EQ(messages.size(), 28u + 25u + 19u + 4u);
    const std::map<std::string, std::string> topics = by_topic(messages);
    ASSERT_EQ(topics.size(), messages.size()) << "a topic twice";
    // Payloads are compared character by character, so the order of members and the way numbers
    // are written count too. The run_hours row needs the delimiter x in its raw string because its
    // name ends in a bracket followed by a quote, which would close a plain one.
    const struct {
        const char* topic;
        const char* payload;
    } cases[] = {
        {"vorlan/7/value/gen_ua", R"({"name":"发电UA","value":230})"},
        {"vorlan/7/value/gen_ub", R"({"name":"发电UB","value":0})"},
        {"vorlan/7/value/gen_uca", R"({"name":"发电UCA","value":65535})"},
        {"vorlan/7/value/gen_freq", R"({"name":"发电频率L","value":49.9})"},
        {"vorlan/7/value/battery_voltage", R"({"name":"电池电压","value":24.5})"},
        {"vorlan/7/alarm/common_alarm", R"({"active":false,"name":"公共报警","text":"正常"})"},
        {"vorlan/7/state/controller_state",
         R"({"name":"控制器运行状态","text":"正常运行","value":9})"},
        {"vorlan/7/state/ats_state", R"({"name":"ATS运行状态","text":"无效值","value":1})"},
        {"vorlan/7/state/mains_state", R"({"name":"市电状态","text":"异常","value":1})"},
        {"vorlan/7/value/mains_ua", R"({"name":"市电UA","value":231})"},
        {"vorlan/7/value/mains_freq", R"({"name":"市电频率","value":50.1})"},
        {"vorlan/7/value/current_ic", R"({"name":"电流IC","value":123.4})"},
        {"vorlan/7/value/engine_speed", R"({"name":"转速","value":1500.3})"},
        {"vorlan/7/value/active_power", R"({"name":"有功","value":48})"},
        {"vorlan/7/value/energy", R"({"name":"累计功率","value":74565})"},
        {"vorlan/7/value/start_count", R"({"name":"开机次数","value":-2})"},
        {"vorlan/7/value/run_hours", R"x({"name":"油机运行累计计时(小时)","value":1200})x"},
        {"vorlan/7/flag/mains_failure",
         R"({"active":true,"kind":"fault","name":"市电故障","value":1})"},
        {"vorlan/7/flag/no_mains", R"({"active":false,"kind":"fault","name":"无市电","value":0})"},
        {"vorlan/7/flag/manual_mode",
         R"({"active":false,"kind":"status","name":"系统在手动模式","value":0})"},
        {"vorlan/7/alarm/mains_on_load", R"({"active":true,"name":"市电带载","text":"告警"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        ASSERT_EQ(topics.count(c.topic), 1u);
        EXPECT_EQ(topics.at(c.topic), c.payload);
    }
    for (const char* absent : {"vorlan/7/value/run_minutes", "vorlan/7/value/key_state",
                               "vorlan/7/state/key_state", "vorlan/7/value/update_time"})
        EXPECT_EQ(topics.count(absent), 0u) << absent;
    // The scaling must also hold at the top of the range: 65535 becomes 6553.5 and is neither cut
    // off nor taken as a marker for no value.
    set_word(record, VORLAN_FIELD(battery_voltage), 65535);
    EXPECT_EQ(by_topic(record_state(kLayout, record))["vorlan/7/value/battery_voltage"],
              R"({"name":"电池电压","value":6553.5})");
}

TEST(StateMessages, EachFlagByteSetsItsOwnTopicOnly) {
    // Record bytes and the field names they belong to, from the record's
    // layout: a shifted or misnamed flag shows here.
    const std::map<std::size_t, std::string> known = {
        {4, "common_alarm"},      {9, "fuel_level_low"},    {23, "gen_over_current_warning"},
        {36, "mains_failure"},    {40, "no_mains"},         {29, "oil_pressure_input"},
        {43, "gen_over_voltage"}, {47, "gen_over_current"},
    };
    std::size_t alarms = 0, flags = 0;
    for (const SnapshotMember& member : kSnapshotMembers) {
        // Members one byte wide are the flags; wider ones have their own test above.
        if (member.width != 1) continue;
        SCOPED_TRACE(member.key);
        const bool alarm = member.rule == SnapshotRule::alarm;
        ++(alarm ? alarms : flags);
        Vorlan_Data_t record{};
        // One byte is set in an otherwise zero record, so whatever topic turns active must come
        // from this byte.
        reinterpret_cast<std::uint8_t*>(&record)[member.offset] = 1;
        std::vector<std::string> active;
        for (const TopicMessage& m : record_state(kLayout, record))
            if (m.payload.find("\"active\":true") != std::string::npos) active.push_back(m.topic);
        // Two active topics would mean a byte read twice, none a byte that is not published. The
        // ASSERT also guards active[0] below.
        ASSERT_EQ(active.size(), 1u);
        EXPECT_EQ(active[0], std::string(alarm ? "vorlan/7/alarm/" : "vorlan/7/flag/") +
                                 slug_of(member.offset));
        EXPECT_EQ(json_of(by_topic(record_state(kLayout, record))[active[0]])["name"].asString(),
                  member.key);
        // The expected topic above is itself built with slug_of(), so a wrong slug could agree
        // with itself. These fixed offsets give a check that does not depend on it.
        if (const auto it = known.find(member.offset); it != known.end()) {
            EXPECT_EQ(slug_of(member.offset), it->second);
        }
    }
    EXPECT_EQ(alarms, 25u);
    EXPECT_EQ(flags, 19u);
}

TEST(StateMessages, LineStateAndQuality) {
    EXPECT_EQ(line_state(kLayout, false, 100).payload, R"({"quality":100,"state":"ok"})");
    // Without a quality figure the member stays in the payload as null, so a template that reads
    // it still finds it.
    EXPECT_EQ(line_state(kLayout, true, std::nullopt).payload,
              R"({"quality":null,"state":"lost"})");

    LineQuality quality;
    // Before the first round there is no percentage at all, which is distinct from 0.
    EXPECT_EQ(quality.percent(), std::nullopt);
    // The second number is how many of the first failed: 21 / 22 is 95.45 percent, cut to 95.
    quality.add({22, 1, 600});
    EXPECT_EQ(quality.percent(), 95);  // 21 of 22, rounded down
    // Adding as many good rounds as the window holds must push the bad one out entirely.
    for (std::size_t i = 0; i < LineQuality::kRounds; ++i) quality.add({22, 0, 600});
    EXPECT_EQ(quality.percent(), 100) << "the bad round has left the window";
    // A round that failed as a whole still weighs in with its 22. In a window of ten it would
    // leave 198 of 220, which is 90 percent.
    quality.add({22, 22, 0});
    EXPECT_EQ(quality.percent(), 90);
}

TEST(EventMessages, NumberedFirstAndOtherwiseTheHistorysJson) {
    HistoryEvent event;
    event.kind = EventKind::controller_state;
    event.at_ms = 1'700'000'000'123;
    event.signal = "控制器运行状态";
    event.from = 0;
    event.to = 1;
    event.from_text = "待机";
    event.to_text = "预热";
    // The number is put in front of a finished JSON text, so the event payload must be an object.
    const std::string text = numbered(7, event_payload(event));
    EXPECT_EQ(text.rfind("{\"seq\":7,", 0), 0u) << text;
    const Json::Value json = json_of(text);
    EXPECT_EQ(json["seq"].asInt(), 7);
    EXPECT_EQ(json["kind"].asString(), "controller_state");
    EXPECT_EQ(json["at_ms"].asInt64(), 1'700'000'000'123);
    EXPECT_EQ(json["to_text"].asString(), "预热");
    EXPECT_EQ(text.find("\\u"), std::string::npos) << "names go as UTF-8: " << text;
    // An empty object must not leave a comma behind the number.
    EXPECT_EQ(numbered(3, "{}"), "{\"seq\":3}");

    // The notice carries a number of its own, 12, like the events do, while the count of lost
    // messages, 5, is a separate member.
    const Json::Value notice = json_of(loss_notice(12, 1'700'000'000'000, 5));
    EXPECT_EQ(notice["seq"].asInt(), 12);
    EXPECT_EQ(notice["kind"].asString(), "messages_dropped");
    EXPECT_EQ(notice["lost"].asInt(), 5);
}

TEST(WriteCommand, TakesOneRegisterAndValueAndNothingLoose) {
    const struct {
        const char* payload;
        bool ok;
        unsigned address, value;
        // Expected for refused requests too: the row with "a1" and an unknown member must still
        // give the id back, so that the refusal can be matched to its request.
        const char* id;
        // A part of the reason, not its whole text. An empty string is found in any text, so the
        // row with the 20-digit value leaves the wording open.
        const char* why;
    } cases[] = {
        {R"({"register":40,"value":1500})", true, 40, 1500, "", ""},
        {R"({"value":65535,"register":0,"id":"job-1"})", true, 0, 65535, "job-1", ""},
        {R"( {"register":1,"value":2} )", true, 1, 2, "", ""},
        {R"({"register":65536,"value":1})", false, 0, 0, "", "\"register\" must be"},
        {R"({"register":-1,"value":1})", false, 0, 0, "", "\"register\" must be"},
        {R"({"register":1.5,"value":1})", false, 0, 0, "", "\"register\" must be"},
        {R"({"register":1.0,"value":1})", false, 0, 0, "", "\"register\" must be"},
        {R"({"register":"1","value":1})", false, 0, 0, "", "\"register\" must be"},
        {R"({"register":true,"value":1})", false, 0, 0, "", "\"register\" must be"},
        {R"({"register":1})", false, 0, 0, "", "\"value\" must be"},
        {R"({"register":1,"value":null})", false, 0, 0, "", "\"value\" must be"},
        {R"({"register":1,"value":99999999999999999999})", false, 0, 0, "", ""},
        {R"({"register":1,"value":2,"unit":3})", false, 0, 0, "", "unknown member"},
        {R"({"register":1,"value":2,"id":"a1","extra":0})", false, 0, 0, "a1", "unknown member"},
        {R"({"register":1,"register":2,"value":3})", false, 0, 0, "", "twice"},
        {R"({"register":1,"value":2,"id":""})", false, 0, 0, "", "\"id\" must be"},
        {R"({"register":1,"value":2,"id":7})", false, 0, 0, "", "\"id\" must be"},
        {R"({"register":1,"value":2,"id":"a b"})", false, 0, 0, "", "\"id\" must be"},
        {R"({"register":1,"value":2} x)", false, 0, 0, "", "not JSON"},
        {R"({"register":1,/*c*/"value":2})", false, 0, 0, "", "not JSON"},
        {R"([40,1500])", false, 0, 0, "", "not a JSON object"},
        {"40=1500", false, 0, 0, "", "not JSON"},
        {"", false, 0, 0, "", "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // Made anew for each row, so that an id or address from an earlier row cannot make a later
        // one pass.
        WriteRequest request;
        std::string why;
        ASSERT_EQ(parse_write_request(c.payload, request, why), c.ok) << why;
        EXPECT_EQ(request.id, c.id);
        // Address and value are compared only after success; for a refusal the test makes no
        // demand on what they hold.
        if (c.ok) {
            EXPECT_EQ(request.address, c.address);
            EXPECT_EQ(request.value, c.value);
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    // The frame takes 30 characters before the id and 2 after it, so the payload is 272 bytes long
    // and the limit of 256 is passed by the id alone.
    const std::string long_payload =
        R"({"register":1,"value":2,"id":")" + std::string(240, 'a') + "\"}";
    WriteRequest request;
    std::string why;
    EXPECT_FALSE(parse_write_request(long_payload, request, why));
    EXPECT_NE(why.find("longer than 256 bytes"), std::string::npos) << why;

    // The empty detail is left out of the result and does not appear as an empty member.
    EXPECT_EQ(write_result_payload({40, 1500, "job-1"}, true, {"not confirmed", ""}),
              R"({"id":"job-1","outcome":"not confirmed","register":40,"value":1500})");
    // With the flag false, register and value are left out: the default request holds numbers that
    // nobody asked for, and publishing them would name a register by mistake.
    EXPECT_EQ(write_result_payload({}, false, {kWriteInvalid, "not JSON"}),
              R"({"detail":"not JSON","outcome":"invalid"})");
}

// Numbers only as JSON writes them: the reader alone takes 010 as 10, a
// lone - as 0 and +1 as 1.0. Each text goes in as the value and as the register.
TEST(WriteCommand, NumbersOnlyAsJsonWritesThem) {
    constexpr int kNotJson = -1;  // refused as no JSON
    constexpr int kNoWord = -2;   // a JSON number, but a real one: refused by kind
    const struct {
        const char* number;
        // Zero or more is the number that must be taken; a negative value tells which of the two
        // refusals is expected. This works because no register or value can be below 0.
        int taken;
    } cases[] = {
        // clang-format off
        {"7", 7},           {"0", 0},          {"-0", 0},          {"65535", 65535},
        {"1e2", kNoWord},   {"1.5E-3", kNoWord}, {"010", kNotJson}, {"00", kNotJson},
        {"-07", kNotJson},  {"-", kNotJson},   {"+1", kNotJson},   {"1.", kNotJson},
        {"-.5", kNotJson},  {"1.e3", kNotJson}, {".5", kNotJson},  {"1e", kNotJson},
        {"1e+", kNotJson},  {"0x10", kNotJson}, {"10abc", kNotJson}, {"1_000", kNotJson},
        {"--1", kNotJson},  {"Infinity", kNotJson}, {"NaN", kNotJson}, {"1 2", kNotJson},
        // clang-format on
    };
    for (const auto& c : cases) {
        // Both places are tried because each is followed by a different character: the value by
        // the closing brace, the register by a comma.
        for (const bool as_value : {true, false}) {
            const std::string number = c.number;
            const std::string payload = as_value ? "{\"register\":3,\"value\":" + number + "}"
                                                 : "{\"register\":" + number + ",\"value\":4}";
            SCOPED_TRACE(payload);
            WriteRequest request;
            std::string why;
            const bool taken = parse_write_request(payload, request, why);
            if (c.taken >= 0) {
                ASSERT_TRUE(taken) << why;
                // "-0" has to arrive as plain 0, since it is a valid JSON number and the field has
                // no sign.
                EXPECT_EQ(as_value ? request.value : request.address, c.taken);
                continue;
            }
            EXPECT_FALSE(taken) << "taken as " << request.address << " = " << request.value;
            // The equality works both ways: "010" must be refused with a reason that begins "not
            // JSON", while "1e2", which is well-formed, must be refused for some other reason.
            EXPECT_EQ(why.rfind("not JSON", 0) == 0, c.taken == kNotJson) << why;
        }
    }
}

}  // namespace
