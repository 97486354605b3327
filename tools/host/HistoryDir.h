#pragma once

#include <string>

// Where the bench host keeps the records the driver saves as history: one
// file per record, named "<local time>-<round>.rec" (20240307-090502.123-000004.rec),
// so that a plain sort of the names is the order of saving, across runs too.
class HistoryDir {
public:
    // Creates the directory if needed; on failure `error` says why.
    bool open(const std::string& path, std::string& error);

    // Writes one record; on failure returns false and `error` says why.
    bool save(int round, const unsigned char* data, unsigned len, std::string& error) const;

    bool is_open() const { return !path_.empty(); }

private:
    std::string path_;
};
