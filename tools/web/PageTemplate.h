#pragma once

#include <string_view>
#include <vector>

// A page as its template gives it: literal text, and between it the slots
// where a writer puts its parts, written "<!--slot:NAME-->". Splitting once
// and writing the parts in order means nothing put into a slot is ever
// searched for another slot.
struct PagePiece {
    bool slot;              // a slot, named by `text`; else literal text
    std::string_view text;  // a view into the template
};

std::vector<PagePiece> split_page(std::string_view page);
