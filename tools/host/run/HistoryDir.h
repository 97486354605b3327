#pragma once

#include <string>

// Where the bench host keeps the records the driver saves as history: one
// file per record, named "<local time>-<round>.rec" (20240307-090502.123-000004.rec),
// so that a plain sort of the names is the order of saving, across runs too.
// A record is stored whole or not at all: it is written to a ".part" file,
// synced and closed, then renamed, and the directory synced, so that neither
// a full disk nor a power cut leaves a short record under a ".rec" name.
class HistoryDir {
public:
    // Creates the directory if needed, removes the ".rec.part" files an
    // earlier run left when it was killed, and checks that a file can be
    // written there. On failure `error` says why; `removed` counts the leftovers.
    bool open(const std::string& path, std::string& error, int& removed);

    // Stores one record; on failure nothing is left behind, and `error` names
    // the file and the reason.
    bool save(int round, const unsigned char* data, unsigned len, std::string& error) const;

    bool is_open() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
