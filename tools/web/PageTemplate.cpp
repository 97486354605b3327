/*
 * Cuts a page into literal text and slots in one pass, as views that stay valid only while the
 * page's text does.
 */
#include "tools/web/PageTemplate.h"

namespace {

constexpr std::string_view kOpen = "<!--slot:";
constexpr std::string_view kClose = "-->";

}  // namespace

std::vector<PagePiece> split_page(std::string_view page) {
    std::vector<PagePiece> pieces;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = page.find(kOpen, at);
        const std::size_t name = open == std::string_view::npos ? open : open + kOpen.size();
        const std::size_t close = open == std::string_view::npos ? open : page.find(kClose, name);
        // A marker that is never closed is no slot: it stays in the literal tail added after the
        // loop.
        if (close == std::string_view::npos) break;
        if (open > at) pieces.push_back({false, page.substr(at, open - at)});
        pieces.push_back({true, page.substr(name, close - name)});
        at = close + kClose.size();
    }
    if (at < page.size()) pieces.push_back({false, page.substr(at)});
    return pieces;
}
