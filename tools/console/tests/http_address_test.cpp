// --http [ADDR:]PORT: the forms it takes, the forms it refuses, and the
// authority a URL and a Host header are written with.
#include <gtest/gtest.h>

#include <string>

#include "tools/console/HttpAddress.h"

namespace {

// Two tables drive parse_http_address: a kGood row must parse into its host and port and be
// written back by authority(), a kBad row must fail with an error that holds a given phrase. Both
// tests also hold http_address_problem to the parser's verdict, so the two cannot drift apart.
struct Good {
    const char* text;
    // Without brackets, even where the text has them: "[::1]:8080" gives "::1".
    const char* host;
    int port;
    const char* authority;
};

// A port alone means the IPv4 loopback; 0 and 65535 are the ends of the range.
constexpr Good kGood[] = {
    {"8080", "127.0.0.1", 8080, "127.0.0.1:8080"},
    {"0", "127.0.0.1", 0, "127.0.0.1:0"},
    {"65535", "127.0.0.1", 65535, "127.0.0.1:65535"},
    {"00080", "127.0.0.1", 80, "127.0.0.1:80"},
    {"127.0.0.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080"},
    {"0.0.0.0:8080", "0.0.0.0", 8080, "0.0.0.0:8080"},
    {"192.168.1.5:0", "192.168.1.5", 0, "192.168.1.5:0"},
    {"localhost:8080", "localhost", 8080, "localhost:8080"},
    {"[::1]:8080", "::1", 8080, "[::1]:8080"},
    {"[::]:8080", "::", 8080, "[::]:8080"},
    {"[2001:db8::1]:443", "2001:db8::1", 443, "[2001:db8::1]:443"},
};

TEST(HttpAddress, TakesAPortAndAnAddress) {
    for (const Good& g : kGood) {
        SCOPED_TRACE(g.text);
        std::string error;
        const std::optional<HttpAddress> a = parse_http_address(g.text, error);
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->host, g.host);
        EXPECT_EQ(a->port, g.port);
        EXPECT_EQ(a->authority(), g.authority);
        EXPECT_EQ(http_address_problem(g.text), "");
    }
}

struct Bad {
    const char* text;
    const char* says;  // a part of the error
};

constexpr Bad kBad[] = {
    {"", "port from 0 to 65535"},
    {"65536", "port from 0 to 65535"},
    {"99999", "port from 0 to 65535"},
    {"123456", "port from 0 to 65535"},
    {"-1", "port from 0 to 65535"},
    {"+80", "port from 0 to 65535"},
    {"80 ", "port from 0 to 65535"},
    {"http", "port from 0 to 65535"},
    {"127.0.0.1:", "port from 0 to 65535"},
    {"127.0.0.1:65536", "port from 0 to 65535"},
    {"127.0.0.1:http", "port from 0 to 65535"},
    {"[::1]:", "port from 0 to 65535"},
    {":8080", "IP address (IPv6 in brackets) or localhost"},
    {"example.com:8080", "IP address (IPv6 in brackets) or localhost"},
    {"::1:8080", "IP address (IPv6 in brackets) or localhost"},
    {"[::1]", "IP address (IPv6 in brackets) or localhost"},
    {"[::1:8080", "IP address (IPv6 in brackets) or localhost"},
    {"[]:8080", "IP address (IPv6 in brackets) or localhost"},
    {"256.0.0.1:8080", "IP address (IPv6 in brackets) or localhost"},
    {"127.1:8080", "IP address (IPv6 in brackets) or localhost"},
    {"[fe80::1%lo]:8080", "IP address (IPv6 in brackets) or localhost"},
};

TEST(HttpAddress, RefusesWhatIsNoAddress) {
    for (const Bad& b : kBad) {
        // The quotes keep the empty text and the trailing space of "80 " visible.
        SCOPED_TRACE(std::string("'") + b.text + "'");
        std::string error;
        EXPECT_FALSE(parse_http_address(b.text, error));
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
        // The error must quote the input as given, so for the empty text it holds ''.
        EXPECT_NE(error.find(std::string("'") + b.text + "'"), std::string::npos) << error;
        EXPECT_EQ(http_address_problem(b.text), error);
    }
}

}  // namespace
