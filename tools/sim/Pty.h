#pragma once

#include <memory>
#include <string>

namespace sim {

// A pseudo-terminal pair in raw mode. The simulator keeps both sides open for
// the pair's whole life, so a peer may open and close the slave side as often
// as it likes without the master side seeing a hang-up.
class Pty {
public:
    static std::unique_ptr<Pty> open(std::string& error);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    // Bytes written to the master side that no reader of the slave side has taken yet.
    int unread() const;

private:
    Pty() = default;

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

}  // namespace sim
