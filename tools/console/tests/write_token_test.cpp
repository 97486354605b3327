// The write token: how it is made and which tokens a write may carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tools/console/WriteToken.h"

namespace {

TEST(WriteToken, IsSixteenRandomBytesInLowerHex) {
    std::set<std::string> made;
    for (int i = 0; i < 64; ++i) {
        const std::string token = make_write_token();
        ASSERT_EQ(token.size(), 32u) << token;
        EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) << token;
        made.insert(token);
    }
    // 64 draws of 128 bits: a repeat is a generator that is not random.
    EXPECT_EQ(made.size(), 64u);
}

TEST(WriteToken, OnlyTheTokenItselfMatches) {
    const std::string token = make_write_token();
    EXPECT_TRUE(token_matches(token, token));
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    struct Case {
        const char* what;
        std::string given;
    };
    const Case refused[] = {
        {"empty", ""},
        {"first byte other", std::string(1, token[0] == 'a' ? 'b' : 'a') + token.substr(1)},
        {"last byte other", token.substr(0, 31) + (token[31] == 'a' ? 'b' : 'a')},
        {"one byte short", token.substr(0, 31)},
        {"one byte more", token + "0"},
        {"the token twice", token + token},
        {"a prefix of it", token.substr(0, 16)},
        {"a NUL after it", token + std::string(1, '\0')},
        {"another token", make_write_token()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(token_matches(c.given, token));
    }
    if (upper != token) {
        EXPECT_FALSE(token_matches(upper, token)) << "hex is compared as text";
    }
}

// A console that has no token (writes off) lets no write through, not even
// one that carries no token either.
TEST(WriteToken, AnEmptyTokenMatchesNothing) {
    EXPECT_FALSE(token_matches("", ""));
    EXPECT_FALSE(token_matches("x", ""));
}

}  // namespace
