#include "tests/support/ScenarioRecords.h"

#include <cstring>

#include "tests/support/DocumentedMap.h"

Vorlan_Data_t record_of_image(const sim::Image& image) {
    const documented_map::Record bytes = documented_map::record_of(image.coils, image.registers);
    Vorlan_Data_t record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}
