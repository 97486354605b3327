#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// The local zone set for one test (a POSIX TZ rule needs no zone database),
// and put back when it ends.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* before = std::getenv("TZ")) before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<std::string> before_;
};

// Zones the tests use: one east of UTC without summer time, one west with it.
inline constexpr char kChinaTime[] = "CST-8";
inline constexpr char kUsEastern[] = "EST5EDT,M3.2.0,M11.1.0";
