#pragma once

#include <string>

#include "tests/support/RecordingSeam.h"
#include "tests/support/VorlanProbe.h"

// The driver itself, asked for its 801 text after its document was rebuilt
// from a given record: what the history's own texts must equal.
class DriverSnapshot {
public:
    DriverSnapshot();
    std::string text(const Vorlan_Data_t& record);

private:
    RecordingSeam seam_;  // outlives the driver that calls it
    VorlanProbe device_;
};
