// The write command's operands, parsed and described without a line.
#include <gtest/gtest.h>
#include <modbus.h>

#include <string>
#include <vector>

#include "tools/host/run/WriteOperands.h"

namespace {

// "010" must stay decimal, "0x" has no digits after the prefix, and the twenty-digit number
// overflows unsigned long, which strtoul reports through errno.
TEST(WriteOperands, WordsAreDecimalOrHexFrom0To65535) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},          {"40", true, 40},
        {"65535", true, 65535},  {"0x10", true, 16},
        {"0XfFfF", true, 65535}, {"010", true, 10},
        {"65536", false, 0},     {"0x10000", false, 0},
        {"", false, 0},          {"-1", false, 0},
        {"+1", false, 0},        {"1.5", false, 0},
        {"12a", false, 0},       {"0x", false, 0},
        {" 1", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Outside the valid range, so a success that never stored a value would show.
        int value = -1;
        EXPECT_EQ(parse_word(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// Joining looks only at the write before: 43 is not 41 + 1, 41 is not 42 + 1, and a second 40 is
// not 40 + 1, so each of these starts a new write.
TEST(WriteOperands, ConsecutiveRegistersJoinIntoOneWrite) {
    const struct {
        const char* what;
        std::vector<std::string> operands;
        std::vector<RegisterWrite> writes;
    } cases[] = {
        {"one", {"40=7"}, {{40, {7}}}},
        {"a run and a single", {"50=1", "51=2", "60=5"}, {{50, {1, 2}}, {60, {5}}}},
        {"a gap splits", {"41=0x10", "43=1"}, {{41, {16}}, {43, {1}}}},
        {"going down splits", {"42=1", "41=2"}, {{42, {1}}, {41, {2}}}},
        {"the same register twice", {"40=1", "40=2"}, {{40, {1}}, {40, {2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each row, since parse_writes() appends.
        std::vector<RegisterWrite> writes;
        std::string error;
        ASSERT_TRUE(parse_writes(c.operands, writes, error)) << error;
        EXPECT_EQ(writes, c.writes);
    }
}

TEST(WriteOperands, ARunLongerThanOneRequestTakesIsSplit) {
    std::vector<std::string> operands;
    // The <= gives one register more than the limit, and i as the value shows which operand landed
    // where.
    for (int i = 0; i <= MODBUS_MAX_WRITE_REGISTERS; ++i)
        operands.push_back(std::to_string(100 + i) + "=" + std::to_string(i));
    std::vector<RegisterWrite> writes;
    std::string error;
    ASSERT_TRUE(parse_writes(operands, writes, error)) << error;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 100);
    EXPECT_EQ(writes[0].values.size(), static_cast<std::size_t>(MODBUS_MAX_WRITE_REGISTERS));
    EXPECT_EQ(writes[1].address, 100 + MODBUS_MAX_WRITE_REGISTERS);
    EXPECT_EQ(writes[1].values, std::vector<std::uint16_t>{MODBUS_MAX_WRITE_REGISTERS});
}

TEST(WriteOperands, ABadOperandIsNamed) {
    // The bad operand is last in every row; "x=1" after a good "40=1" shows that the message names
    // the culprit and not the first operand.
    for (const std::vector<std::string>& operands :
         std::vector<std::vector<std::string>>{{"40"}, {"40=1", "x=1"}, {"40=65536"}, {"=1"}}) {
        SCOPED_TRACE(operands.back());
        std::vector<RegisterWrite> writes;
        std::string error;
        EXPECT_FALSE(parse_writes(operands, writes, error));
        EXPECT_NE(error.find("\"" + operands.back() + "\""), std::string::npos) << error;
    }
    // An empty list has no operand to name, so the whole fixed message is compared.
    std::vector<RegisterWrite> writes;
    std::string error;
    EXPECT_FALSE(parse_writes({}, writes, error));
    EXPECT_EQ(error, "nothing to write: give REGISTER=VALUE");
}

TEST(WriteOperands, DescribedAsTheCommandReportsThem) {
    EXPECT_EQ(describe_write({40, {7}}), "register 40 = 7");
    // Three values from 50 end at 50 + 3 - 1 = 52.
    EXPECT_EQ(describe_write({50, {1, 2, 65535}}), "registers 50-52 = 1,2,65535");
}

}  // namespace
