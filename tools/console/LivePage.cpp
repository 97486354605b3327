#include "tools/console/LivePage.h"

#include "tools/web/PageTemplate.h"
#include "tools/web/WebAssets.h"

std::string live_page() {
    std::string page;
    for (const PagePiece& piece : split_page(web_asset(WebAsset::live_html).text)) {
        const WebAssetFile* asset = piece.slot ? find_web_asset(piece.text) : nullptr;
        // A slot without its file is a fault of the build, caught by the tests.
        page += piece.slot ? (asset ? asset->text : std::string_view()) : piece.text;
    }
    return page;
}
