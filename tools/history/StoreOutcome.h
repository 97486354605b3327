#pragma once

#include <string>

// How an operation on the history store or on its exchange files ended: a
// closed list with one to-text function. Callers branch on the outcome; the
// message is for people and is never parsed back.
enum class StoreOutcome {
    ok,
    no_space,       // the file system, or the user's quota, is full
    read_only,      // a read-only file system, or a store opened for reading only
    permission,     // no permission for the file or its directory
    not_found,      // the store, file or directory does not exist
    not_a_store,    // a file that is not a history store
    newer_version,  // a store written by a later version of this program
    busy,           // another process holds the store locked
    corrupt,        // the store's file is damaged
    bad_record,     // a record that is not exactly one record long, or a name that is no record's
    not_a_file,     // a directory or a socket where a file to write was named
    io_error,       // any other failure of the system or of SQLite
};

// What the outcome means, in a few words: "no space left on the device".
const char* outcome_text(StoreOutcome outcome);

// The outcome that a failed system call's errno stands for.
StoreOutcome outcome_of_errno(int error);

struct StoreResult {
    StoreOutcome outcome = StoreOutcome::ok;
    // Empty when ok; otherwise "<path>: <outcome text>", and the detail the
    // system or SQLite gave, in parentheses.
    std::string message;

    bool ok() const { return outcome == StoreOutcome::ok; }

    static StoreResult failure(StoreOutcome outcome, const std::string& path,
                               const std::string& detail = {});
    // A failed system call on `path`, from its errno.
    static StoreResult from_errno(int error, const std::string& path);
};
