// A child for the store's fault tests, started and stopped by its pid:
//   write STORE FIRST      saves rounds FIRST, FIRST+1, ... until killed or a save fails
//   save-once STORE ROUND  opens the store for writing and saves one round
//   export STORE DIR       writes the store's records into DIR as .rec files
//   ready                  says "ready": it can be run
// It says "stored N" after each save returned, "written N" after an export,
// and "failed <outcome number> <message>" when something failed (status 3).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/history/HistoryStore.h"
#include "tools/history/RecFiles.h"
#include "tools/history/tests/TestRecords.h"

namespace {

// Unbuffered, so that what the parent reads is all that happened before a kill.
void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(4);
}

int failed(const StoreResult& result) {
    say("failed " + std::to_string(static_cast<int>(result.outcome)) + " " + result.message);
    return 3;
}

StoreResult save(HistoryStore& store, std::int64_t round) {
    const Vorlan_Data_t record = test_record(round);
    return store.save(test_saved_ms(round), round, reinterpret_cast<const unsigned char*>(&record),
                      sizeof record);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "ready") {
        say("ready");
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s write|save-once|export STORE ARG\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    HistoryStore store;
    const StoreResult opened = store.open(
        argv[2], mode == "export" ? HistoryStore::Mode::read : HistoryStore::Mode::write);
    if (!opened.ok()) return failed(opened);

    if (mode == "export") {
        std::size_t written = 0;
        const StoreResult result = export_rec_files(store, {}, argv[3], written);
        say("written " + std::to_string(written));
        return result.ok() ? 0 : failed(result);
    }
    const std::int64_t first = std::atoll(argv[3]);
    if (mode == "save-once") {
        const StoreResult result = save(store, first);
        if (!result.ok()) return failed(result);
        say("stored " + std::to_string(first));
        return 0;
    }
    if (mode != "write") return 2;
    for (std::int64_t round = first;; ++round) {
        const StoreResult result = save(store, round);
        if (!result.ok()) return failed(result);
        say("stored " + std::to_string(round));
    }
}
