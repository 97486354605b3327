// What libmodbus's errno after a failed request counts as, and how a round
// broken by it ends.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>

#include "tools/line/RoundEnd.h"

namespace line {
namespace {

// Takes each errno through the whole chain: errno to fault and exception code, then fault to the
// round's end.
TEST(ErrnoFault, EachErrnoHasItsFault) {
    const struct {
        int error;
        LineFault fault;
        // libmodbus numbers its exception errnos upwards from MODBUS_ENOBASE, so EMBXGTAR gives
        // 11. MODBUS_ENOBASE itself would be code 0, which is no exception, and so counts as a
        // line error.
        int exception_code;
        RoundEnd end;
    } cases[] = {
        {ETIMEDOUT, LineFault::timeout, 0, RoundEnd::timeout},
        {EMBBADCRC, LineFault::bad_crc, 0, RoundEnd::bad_crc},
        {EMBBADDATA, LineFault::bad_frame, 0, RoundEnd::bad_frame},
        {EMBBADSLAVE, LineFault::bad_frame, 0, RoundEnd::bad_frame},
        {EMBMDATA, LineFault::bad_frame, 0, RoundEnd::bad_frame},
        {EMBBADEXC, LineFault::bad_frame, 0, RoundEnd::bad_frame},
        {EMBXILFUN, LineFault::exception, 1, RoundEnd::exception},
        {EMBXSFAIL, LineFault::exception, 4, RoundEnd::exception},
        {EMBXGTAR, LineFault::exception, 11, RoundEnd::exception},
        {EIO, LineFault::device_gone, 0, RoundEnd::device_gone},
        {ENXIO, LineFault::device_gone, 0, RoundEnd::device_gone},
        {EBADF, LineFault::device_gone, 0, RoundEnd::device_gone},
        {ENODEV, LineFault::device_gone, 0, RoundEnd::device_gone},
        {ECONNRESET, LineFault::device_gone, 0, RoundEnd::device_gone},
        {EACCES, LineFault::line_error, 0, RoundEnd::line_error},
        {MODBUS_ENOBASE, LineFault::line_error, 0, RoundEnd::line_error},
    };
    for (const auto& c : cases) {
        // modbus_strerror() passes errnos it does not know on to the system's strerror(), so
        // library and system cases both get a readable trace.
        SCOPED_TRACE(modbus_strerror(c.error));
        EXPECT_EQ(line_fault_of_errno(c.error), c.fault);
        EXPECT_EQ(exception_code_of_errno(c.error), c.exception_code);
        EXPECT_EQ(round_end_of(c.fault), c.end);
        EXPECT_TRUE(is_line_fault(c.end));
    }
    // A good answer breaks no round, so there is no end to map it to and the result is empty.
    EXPECT_FALSE(round_end_of(LineFault::none));
}

TEST(ErrnoFault, ExceptionCodesHaveNamesAndOthersSayWhatTheyAreNot) {
    EXPECT_EQ(exception_name(2), "Illegal data address");
    EXPECT_EQ(exception_name(4), modbus_strerror(EMBXSFAIL));
    // 0 and 12 lie just outside the codes 1 to 11 of libmodbus's exception errnos; 255 is the
    // largest value the one-byte code can hold.
    for (int code : {0, 12, 99, 255})
        EXPECT_EQ(exception_name(code), "not a Modbus exception code");
}

}  // namespace
}  // namespace line
