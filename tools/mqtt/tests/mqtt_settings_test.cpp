#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/TempDir.h"
#include "tools/mqtt/MqttSettings.h"

namespace {

TEST(BrokerUrl, TakesHostAndPortAndRefusesAnythingElseWithoutRepeatingIt) {
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
    } cases[] = {
        {"mqtt://broker.local:1884", true, "broker.local", 1884, false},
        {"mqtt://10.0.0.5", true, "10.0.0.5", 1883, false},
        {"mqtts://gw.example:8884", true, "gw.example", 8884, true},
        {"mqtts://gw", true, "gw", 8883, true},
        {"mqtt://[::1]:1885", true, "::1", 1885, false},
        {"mqtt://[fe80::1]", true, "fe80::1", 1883, false},
        {"mqtt://host:1883/", true, "host", 1883, false},
        {"http://host:1883", false, "", 0, false},
        {"MQTT://host:1883", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://:1883", false, "", 0, false},
        {"mqtt://host:", false, "", 0, false},
        {"mqtt://host:0", false, "", 0, false},
        {"mqtt://host:65536", false, "", 0, false},
        {"mqtt://host:18a3", false, "", 0, false},
        {"mqtt://host:1883/vorlan", false, "", 0, false},
        {"mqtt://host:1883?x=1", false, "", 0, false},
        {"mqtt://bad host:1883", false, "", 0, false},
        {"mqtt://[::1:1883", false, "", 0, false},
        {"mqtt://[::1]x", false, "", 0, false},
        {"mqtt://genset:s3cr3t-pw@host:1883", false, "", 0, false},
        // A user and password without the @ are no port: the error still
        // must not show what might be the password.
        {"mqtt://genset:s3cr3t-pw", false, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        BrokerAddress address;
        std::string error;
        ASSERT_EQ(parse_broker_url(c.url, address, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
            EXPECT_EQ(address.tls, c.tls);
            continue;
        }
        EXPECT_EQ(error.rfind("broker URL: ", 0), 0u) << error;
        const std::string url = c.url;
        const std::size_t rest = url.find("://");
        if (rest != std::string::npos && url.size() > rest + 3) {
            EXPECT_EQ(error.find(url.substr(rest + 3)), std::string::npos) << error;
        }
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    }
}

TEST(Credentials, AFileOfAUserAndAPasswordLine) {
    TempDir dir;
    const struct {
        const char* name;
        std::string text;
        bool ok;
        const char* user;
        const char* password;
        const char* error;
    } cases[] = {
        {"two lines", "genset\ns3cr3t-pw\n", true, "genset", "s3cr3t-pw", ""},
        {"CR LF", "genset\r\ns3cr3t-pw\r\n", true, "genset", "s3cr3t-pw", ""},
        {"no final newline", "genset\ns3cr3t-pw", true, "genset", "s3cr3t-pw", ""},
        {"a user alone", "genset\n", true, "genset", "", ""},
        {"spaces are part of it", " gen set \n pw \n", true, " gen set ", " pw ", ""},
        {"empty", "", false, "", "", "the user name, is empty"},
        {"no user", "\ns3cr3t-pw\n", false, "", "", "the user name, is empty"},
        {"three lines", "genset\ns3cr3t-pw\nmore\n", false, "", "", "more than two lines"},
        {"too long", "genset\n" + std::string(5000, 'x') + "s3cr3t-pw", false, "", "",
         "longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("credentials");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        MqttCredentials credentials;
        std::string error;
        ASSERT_EQ(read_credentials_file(path, credentials, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(credentials.user, c.user);
            EXPECT_EQ(credentials.password, c.password);
            continue;
        }
        EXPECT_EQ(error.rfind("credentials file " + path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    }
    MqttCredentials credentials;
    std::string error;
    EXPECT_FALSE(read_credentials_file(dir.file("missing"), credentials, error));
    EXPECT_NE(error.find("cannot be read (No such file or directory)"), std::string::npos) << error;
}

// Leaves the two variables as it found them.
class EnvironmentGuard {
public:
    EnvironmentGuard() {
        for (int i = 0; i < 2; ++i)
            if (const char* v = std::getenv(names_[i])) saved_[i] = v, had_[i] = true;
    }
    ~EnvironmentGuard() {
        for (int i = 0; i < 2; ++i) {
            if (had_[i])
                ::setenv(names_[i], saved_[i].c_str(), 1);
            else
                ::unsetenv(names_[i]);
        }
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    const char* names_[2] = {kUserVariable, kPasswordVariable};
    std::string saved_[2];
    bool had_[2] = {false, false};
};

TEST(Credentials, FromTheEnvironment) {
    EnvironmentGuard guard;
    const struct {
        const char* name;
        const char* user;  // null: unset
        const char* password;
        bool ok;
        bool present;
    } cases[] = {
        {"neither", nullptr, nullptr, true, false},
        {"both", "genset", "s3cr3t-pw", true, true},
        {"a user alone", "genset", nullptr, true, true},
        {"a password alone", nullptr, "s3cr3t-pw", false, false},
        {"an empty user", "", "s3cr3t-pw", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.user ? ::setenv(kUserVariable, c.user, 1) : ::unsetenv(kUserVariable);
        c.password ? ::setenv(kPasswordVariable, c.password, 1) : ::unsetenv(kPasswordVariable);
        std::optional<MqttCredentials> credentials;
        std::string error;
        ASSERT_EQ(credentials_from_environment(credentials, error), c.ok) << error;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
        if (!c.ok) continue;
        ASSERT_EQ(credentials.has_value(), c.present);
        if (!c.present) continue;
        EXPECT_EQ(credentials->user, c.user);
        EXPECT_EQ(credentials->password, c.password ? c.password : "");
    }
}

TEST(MqttSettings, PrefixIsAPlainTopicAndLimitsMakeSense) {
    const auto base = [] {
        MqttSettings s;
        s.store_path = "history.db";
        s.device_id = 3;
        return s;
    };
    EXPECT_EQ(base().topic_prefix(), "vorlan/3");
    const struct {
        const char* name;
        void (*change)(MqttSettings&);
        bool ok;
    } cases[] = {
        {"defaults", [](MqttSettings&) {}, true},
        {"a prefix of one's own", [](MqttSettings& s) { s.prefix = "site-a/genset.1"; }, true},
        {"empty segment", [](MqttSettings& s) { s.prefix = "site//genset"; }, false},
        {"leading slash", [](MqttSettings& s) { s.prefix = "/site"; }, false},
        {"trailing slash", [](MqttSettings& s) { s.prefix = "site/"; }, false},
        {"wildcard +", [](MqttSettings& s) { s.prefix = "site/+/genset"; }, false},
        {"wildcard #", [](MqttSettings& s) { s.prefix = "site/#"; }, false},
        {"system topic", [](MqttSettings& s) { s.prefix = "$SYS/genset"; }, false},
        {"space", [](MqttSettings& s) { s.prefix = "site a"; }, false},
        {"not ASCII", [](MqttSettings& s) { s.prefix = "发电/1"; }, false},
        {"too long", [](MqttSettings& s) { s.prefix = std::string(201, 'a'); }, false},
        {"discovery prefix", [](MqttSettings& s) { s.discovery_prefix = "ha/#"; }, false},
        {"CA file without TLS", [](MqttSettings& s) { s.ca_file = "ca.crt"; }, false},
        {"CA file with TLS",
         [](MqttSettings& s) {
             s.ca_file = "ca.crt";
             s.broker.tls = true;
         },
         true},
        {"no store", [](MqttSettings& s) { s.store_path.clear(); }, false},
        {"small queue", [](MqttSettings& s) { s.queue_limit = 100; }, false},
        {"no refresh", [](MqttSettings& s) { s.refresh = std::chrono::minutes(0); }, false},
        {"reconnect longest below first",
         [](MqttSettings& s) { s.reconnect_max = s.reconnect_min / 2; }, false},
        {"keep-alive", [](MqttSettings& s) { s.keepalive = std::chrono::seconds(1); }, false},
        {"client id with a space", [](MqttSettings& s) { s.client_id = "a b"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MqttSettings settings = base();
        c.change(settings);
        std::string error;
        EXPECT_EQ(check_settings(settings, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
