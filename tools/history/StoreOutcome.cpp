#include "tools/history/StoreOutcome.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

const char* outcome_text(StoreOutcome outcome) {
    switch (outcome) {
        case StoreOutcome::ok:
            return "done";
        case StoreOutcome::no_space:
            return "no space left on the device";
        case StoreOutcome::read_only:
            return "read-only";
        case StoreOutcome::permission:
            return "permission denied";
        case StoreOutcome::not_found:
            return "not found";
        case StoreOutcome::not_a_store:
            return "not a history store";
        case StoreOutcome::newer_version:
            return "written by a newer version";
        case StoreOutcome::busy:
            return "locked by another process";
        case StoreOutcome::corrupt:
            return "damaged";
        case StoreOutcome::bad_record:
            return "not a record";
        case StoreOutcome::not_a_file:
            return "not a file to write";
        case StoreOutcome::io_error:
            return "input/output error";
    }
    return "unknown outcome";
}

StoreOutcome outcome_of_errno(int error) {
    switch (error) {
        case 0:
            return StoreOutcome::ok;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return StoreOutcome::no_space;
        case EROFS:
            return StoreOutcome::read_only;
        case EACCES:
        case EPERM:
            return StoreOutcome::permission;
        case ENOENT:
        case ENOTDIR:
            return StoreOutcome::not_found;
        default:
            return StoreOutcome::io_error;
    }
}

StoreResult StoreResult::failure(StoreOutcome outcome, const std::string& path,
                                 const std::string& detail) {
    const std::string text = outcome_text(outcome);
    std::string message = path + ": " + text;
    // strerror's "Permission denied" says no more than "permission denied".
    const bool same =
        std::equal(detail.begin(), detail.end(), text.begin(), text.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    if (!detail.empty() && !same) message += " (" + detail + ")";
    return {outcome, message};
}

StoreResult StoreResult::from_errno(int error, const std::string& path) {
    return failure(outcome_of_errno(error), path, std::strerror(error));
}
