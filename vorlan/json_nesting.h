#pragma once

#include <cstddef>

// Whether a JSON text opens more than `limit` arrays or objects inside one
// another, counted outside string literals. JSON readers recurse once per
// level; a text is measured with this before one sees it.
inline bool nested_deeper_than(const char* text, std::size_t len, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}
