#include "tests/support/FakeController.h"

#include <stdexcept>

std::vector<int> answer_reads(SPModbus& device, RecordingSeam& seam, const ControllerMap& map,
                              int max_answers) {
    std::vector<int> results;
    for (int i = 0; i < max_answers; ++i) {
        const auto read = seam.take_pending_read();
        if (!read) break;
        if (read->address < 0 || read->count < 0) throw std::out_of_range("bad read request");
        const auto first = static_cast<std::size_t>(read->address);
        const auto count = static_cast<std::size_t>(read->count);
        if (read->kind == HostCallKind::read_bits) {
            if (first + count > map.coils.size()) throw std::out_of_range("coils beyond the map");
            results.push_back(
                deliver_bits(device, map.coils.data() + first, static_cast<unsigned>(count)));
        } else {
            if (first + count > map.registers.size())
                throw std::out_of_range("registers beyond the map");
            results.push_back(deliver_registers(device, map.registers.data() + first,
                                                static_cast<unsigned>(count)));
        }
    }
    return results;
}

std::vector<int> run_round(SPModbus& device, RecordingSeam& seam, const ControllerMap& map) {
    device.RefreshStatus();
    return answer_reads(device, seam, map);
}
