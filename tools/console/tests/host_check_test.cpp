// The Host header check alone: which names a console answers to, for each
// kind of binding, and the names a rebinding page would send.
#include <gtest/gtest.h>

#include <string>

#include "tools/console/HostCheck.h"

namespace {

struct Case {
    const char* bound;  // the address the console listens on
    const char* header;
    bool allowed;
};

// Every case binds port 8080; a Host header without a port names port 80.
constexpr Case kCases[] = {
    // A loopback binding: its address, localhost and the other loopback forms.
    {"127.0.0.1", "127.0.0.1:8080", true},
    {"127.0.0.1", "localhost:8080", true},
    {"127.0.0.1", "LocalHost:8080", true},
    {"127.0.0.1", "127.0.0.2:8080", true},
    {"127.0.0.1", "[::1]:8080", true},
    {"127.0.0.1", "[0:0:0:0:0:0:0:1]:8080", true},
    {"::1", "[::1]:8080", true},
    {"::1", "localhost:8080", true},
    {"::1", "127.0.0.1:8080", true},
    {"localhost", "localhost:8080", true},
    {"localhost", "127.0.0.1:8080", true},
    // A loopback binding is not reached by another machine's address.
    {"127.0.0.1", "192.168.1.5:8080", false},
    {"::1", "[2001:db8::1]:8080", false},
    // Another port, or none (port 80), or a port written otherwise.
    {"127.0.0.1", "127.0.0.1:8081", false},
    {"127.0.0.1", "127.0.0.1", false},
    {"127.0.0.1", "127.0.0.1:", false},
    {"127.0.0.1", "127.0.0.1:08080", false},
    {"127.0.0.1", "127.0.0.1:8080:8080", false},
    // Names that resolve to the console only because a page made them so.
    {"127.0.0.1", "evil.example:8080", false},
    {"127.0.0.1", "localhost.evil.example:8080", false},
    {"127.0.0.1", "127.0.0.1.evil.example:8080", false},
    {"127.0.0.1", "localhost.:8080", false},
    {"127.0.0.1", "evil@127.0.0.1:8080", false},
    {"0.0.0.0", "evil.example:8080", false},
    {"::", "evil.example:8080", false},
    {"192.168.1.5", "evil.example:8080", false},
    // A specific binding answers to its own address, however it is written.
    {"192.168.1.5", "192.168.1.5:8080", true},
    {"192.168.1.5", "localhost:8080", false},
    {"192.168.1.5", "127.0.0.1:8080", false},
    {"192.168.1.5", "192.168.1.6:8080", false},
    {"2001:db8::1", "[2001:db8::1]:8080", true},
    {"2001:DB8::1", "[2001:db8::1]:8080", true},
    {"2001:db8::1", "[2001:DB8:0:0::1]:8080", true},
    {"2001:db8::1", "[2001:db8::2]:8080", false},
    // A wildcard binding: localhost and any address, of either family.
    {"0.0.0.0", "192.168.1.5:8080", true},
    {"0.0.0.0", "localhost:8080", true},
    {"0.0.0.0", "[2001:db8::1]:8080", true},
    {"::", "192.168.1.5:8080", true},
    {"::", "[::1]:8080", true},
    {"0:0:0:0:0:0:0:0", "192.168.1.5:8080", true},
    // IPv6 only in brackets, brackets only around IPv6, closed, then a port.
    {"::1", "::1:8080", false},
    {"::1", "[::1]8080", false},
    {"::1", "[::1:8080", false},
    {"127.0.0.1", "[127.0.0.1]:8080", false},
    {"::1", "[localhost]:8080", false},
    {"::1", "[fe80::1%25lo]:8080", false},
    // Not an address at all.
    {"127.0.0.1", "", false},
    {"127.0.0.1", ":8080", false},
    {"127.0.0.1", "0x7f.0.0.1:8080", false},
    {"127.0.0.1", "2130706433:8080", false},
};

TEST(HostCheck, AnswersToItsOwnNamesOnly) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("bound ") + c.bound + ", Host: '" + c.header + "'");
        HttpAddress bound;
        bound.host = c.bound;
        bound.port = 8080;
        EXPECT_EQ(host_allowed(c.header, bound), c.allowed);
    }
}

// A console on port 80 is named without a port as well.
TEST(HostCheck, NoPortIsPort80) {
    HttpAddress bound;
    bound.host = "127.0.0.1";
    bound.port = 80;
    EXPECT_TRUE(host_allowed("127.0.0.1", bound));
    EXPECT_TRUE(host_allowed("localhost", bound));
    EXPECT_TRUE(host_allowed("[::1]", bound));
    EXPECT_TRUE(host_allowed("127.0.0.1:80", bound));
    EXPECT_FALSE(host_allowed("evil.example", bound));
}

}  // namespace
