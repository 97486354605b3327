#include "tools/history/RecFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/history/OutputFile.h"
#include "tools/history/TimeText.h"

namespace {

constexpr std::string_view kSuffix = ".rec";
constexpr std::size_t kImportBatch = 4096;
constexpr std::size_t kProgressEvery = 1000;

void append_padded(std::string& out, long value, int width) {
    const std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

// Exactly `width` digits at `pos`, or any number of them (at least one) for width 0.
bool take_digits(std::string_view text, std::size_t& pos, std::size_t width, long long& value) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' &&
           (width == 0 || end - pos < width))
        ++end;
    if (end == pos || (width != 0 && end - pos != width) || end - pos > 18) return false;
    std::from_chars(text.data() + pos, text.data() + end, value);
    pos = end;
    return true;
}

bool take(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string rec_file_name(std::int64_t saved_ms, std::int64_t round) {
    const CivilTime t = civil_time(saved_ms, Zone::local);
    std::string name;
    append_padded(name, t.year, 4);
    append_padded(name, t.month, 2);
    append_padded(name, t.day, 2);
    name += '-';
    append_padded(name, t.hour, 2);
    append_padded(name, t.minute, 2);
    append_padded(name, t.second, 2);
    name += '.';
    append_padded(name, t.millis, 3);
    const long offset_minutes = t.utc_offset_s / 60;
    name += offset_minutes < 0 ? '-' : '+';
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    append_padded(name, magnitude / 60 * 100 + magnitude % 60, 4);
    name += '-';
    append_padded(name, static_cast<long>(round), 6);
    name += kSuffix;
    return name;
}

std::optional<RecName> parse_rec_file_name(std::string_view name) {
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    name.remove_suffix(kSuffix.size());
    std::size_t pos = 0;
    long long date = 0, clock = 0, millis = 0, round = 0;
    if (!take_digits(name, pos, 8, date) || !take(name, pos, '-') ||
        !take_digits(name, pos, 6, clock) || !take(name, pos, '.') ||
        !take_digits(name, pos, 3, millis))
        return std::nullopt;
    const int year = static_cast<int>(date / 10000), month = static_cast<int>(date / 100 % 100),
              day = static_cast<int>(date % 100);
    const int hour = static_cast<int>(clock / 10000), minute = static_cast<int>(clock / 100 % 100),
              second = static_cast<int>(clock % 100);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    // "+0800-000004", "-0500-000004", or the round alone after the dash.
    std::optional<int> offset_s;
    const bool east = name.substr(pos, 1) == "+";
    const std::size_t second_dash = name.find('-', pos + 1);
    if (east || (name.substr(pos, 1) == "-" && second_dash != std::string_view::npos)) {
        ++pos;
        long long hhmm = 0;
        if (!take_digits(name, pos, 4, hhmm) || hhmm / 100 > 23 || hhmm % 100 > 59)
            return std::nullopt;
        offset_s = static_cast<int>(hhmm / 100 * 3600 + hhmm % 100 * 60) * (east ? 1 : -1);
    }
    if (!take(name, pos, '-') || !take_digits(name, pos, 0, round) || pos != name.size())
        return std::nullopt;

    RecName parsed;
    parsed.round = round;
    if (offset_s) {
        parsed.saved_ms = offset_to_utc_ms(year, month, day, hour, minute, second,
                                           static_cast<int>(millis), *offset_s);
        return parsed;
    }
    const auto local =
        local_to_utc_ms(year, month, day, hour, minute, second, static_cast<int>(millis));
    if (!local) return std::nullopt;
    parsed.saved_ms = *local;
    return parsed;
}

StoreResult export_rec_files(const HistoryStore& store, const TimeRange& range,
                             const std::string& dir, std::size_t& written,
                             const ExchangeProgress& progress) {
    written = 0;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return StoreResult::from_errno(ec.value(), dir);
    if (!std::filesystem::is_directory(dir, ec))
        return StoreResult::failure(StoreOutcome::not_found, dir, "not a directory");
    std::int64_t total = 0;
    if (progress) {
        const StoreResult counted = store.count_records(range, total);
        if (!counted.ok()) return counted;
    }

    StoreResult failed;
    const StoreResult read = store.read_records(range, [&](const HistoryRow& row) {
        OutputFile file;
        const std::string path =
            (std::filesystem::path(dir) / rec_file_name(row.saved_ms, row.round)).string();
        failed = file.create(path);
        if (failed.ok())
            failed = file.write({reinterpret_cast<const char*>(&row.record), sizeof row.record});
        // The directory is synced once at the end, not after every file.
        if (failed.ok()) failed = file.finish(OutputFile::DirectorySync::by_caller);
        if (!failed.ok()) return false;
        ++written;
        if (progress && written % kProgressEvery == 0)
            progress(written, static_cast<std::size_t>(total));
        return true;
    });
    const StoreResult synced = sync_directory(dir);
    if (!failed.ok()) return failed;
    if (!read.ok()) return read;
    if (progress) progress(written, static_cast<std::size_t>(total));
    return synced;
}

namespace {

struct Candidate {
    RecName name;
    std::string path;
};

}  // namespace

std::optional<std::string> read_record_file(const std::string& path, Vorlan_Data_t& record) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat st {};
    std::optional<std::string> why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_size != static_cast<off_t>(sizeof record))
        why = std::to_string(st.st_size) + " bytes, a record has " + std::to_string(sizeof record);
    else if (::pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record))
        why = "cannot be read whole";
    ::close(fd);
    return why;
}

StoreResult import_rec_files(HistoryStore& store, const std::string& dir, ImportReport& report,
                             const SkipNotice& skipped, const ExchangeProgress& progress,
                             EventDetector::Options detection) {
    report = {};
    auto skip = [&](const std::string& path, const std::string& why) {
        ++report.skipped;
        if (skipped) skipped(path, why);
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return StoreResult::from_errno(ec.value(), dir);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return StoreResult::from_errno(ec.value(), dir);
        const std::string name = it->path().filename().string();
        const std::optional<RecName> parsed = parse_rec_file_name(name);
        if (!parsed) {
            skip(it->path().string(), "not named <time>-<round>.rec");
            continue;
        }
        candidates.push_back({*parsed, it->path().string()});
    }
    if (ec) return StoreResult::from_errno(ec.value(), dir);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.name.saved_ms != b.name.saved_ms) return a.name.saved_ms < b.name.saved_ms;
        if (a.name.round != b.name.round) return a.name.round < b.name.round;
        return a.path < b.path;
    });

    std::vector<HistoryRow> batch;
    std::vector<std::vector<HistoryEvent>> batch_events;
    std::size_t done = 0;
    auto flush = [&]() {
        std::size_t added = 0, events_added = 0;
        const StoreResult result = store.add_rows(batch, batch_events, added, events_added);
        if (!result.ok()) return result;
        report.added += added;
        report.already_stored += batch.size() - added;
        report.events += events_added;
        batch.clear();
        batch_events.clear();
        if (progress) progress(done, candidates.size());
        return result;
    };
    EventDetector detector(detection);
    std::optional<std::int64_t> last_round;
    for (const Candidate& candidate : candidates) {
        ++done;
        HistoryRow row;
        row.saved_ms = candidate.name.saved_ms;
        row.round = candidate.name.round;
        if (const auto why = read_record_file(candidate.path, row.record)) {
            skip(candidate.path, *why);
            continue;
        }
        if (last_round && row.round <= *last_round) detector = EventDetector(detection);
        last_round = row.round;
        batch_events.push_back(detector.record(Moment{row.saved_ms, row.saved_ms}, row.record));
        batch.push_back(row);
        if (batch.size() < kImportBatch) continue;
        const StoreResult result = flush();
        if (!result.ok()) return result;
    }
    return flush();
}
