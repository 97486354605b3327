#pragma once

#include <gtest/gtest.h>

#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

// What most tests of the driver start from: the driver behind a host that
// records every call.
class DriverTest : public ::testing::Test {
protected:
    DriverTest() { AttachHostSeam(device, &seam); }

    RecordingSeam seam;
    VorlanProbe device;
};
