#pragma once

#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

// A command-line option as data: its name, value, default, range and help,
// written once. CLI11 builds the parsing, the check and the help from the row
// (tools/common/CliRows.h); code that needs the default or the range reads
// the row too.

// A number, its default and the range it must lie in.
template <typename T>
struct NumberRow {
    const char* name;        // without the leading dashes
    const char* value_name;  // "N", "MS", ... as help shows it
    T fallback;              // the value when the option is not given
    T low;
    T high;
    const char* help;
    const char* fallback_text = nullptr;  // shown as the default instead of `fallback`
    // Where only some values of the range are allowed (line speeds).
    const T* only_begin = nullptr;
    const T* only_end = nullptr;

    constexpr bool accepts(T value) const {
        if (value < low || value > high) return false;
        if (only_begin == nullptr) return true;
        for (const T* it = only_begin; it != only_end; ++it)
            if (*it == value) return true;
        return false;
    }
};

// "from 1 to 247": the range of a row, for messages.
template <typename T>
std::string range_text(const NumberRow<T>& row) {
    std::ostringstream text;
    text << "from " << +row.low << " to " << +row.high;
    return text.str();
}

// One word of a choice and the value it stands for.
template <typename T>
struct Choice {
    const char* word;
    T value;
};

// A value picked by a word (matched in any case).
template <typename T, std::size_t N>
struct ChoiceRow {
    const char* name;
    const char* value_name;
    T fallback;
    Choice<T> choices[N];
    const char* help;

    // The value `word` stands for; false when it names none.
    bool pick(std::string_view word, T& value) const {
        for (const Choice<T>& choice : choices) {
            const std::string_view known = choice.word;
            if (known.size() != word.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < known.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(known[i])) ==
                       std::tolower(static_cast<unsigned char>(word[i]));
            if (!same) continue;
            value = choice.value;
            return true;
        }
        return false;
    }
};

// A text; `check` says what is wrong with a value, or returns nothing.
struct TextRow {
    const char* name;
    const char* value_name;
    const char* help;
    std::string (*check)(const std::string&) = nullptr;
};

// A switch without a value.
struct FlagRow {
    const char* name;
    const char* help;
};
