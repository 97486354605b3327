#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tools/web/PageJson.h"
#include "tools/web/PageTemplate.h"
#include "tools/web/WebAssets.h"

namespace {

std::string pieces_text(const std::vector<PagePiece>& pieces) {
    std::string text;
    for (const PagePiece& piece : pieces)
        text += (piece.slot ? "[" : "'") + std::string(piece.text) + (piece.slot ? "]" : "'");
    return text;
}

TEST(PageTemplate, SplitsLiteralTextAndSlots) {
    const struct {
        const char* page;
        const char* pieces;
    } cases[] = {
        {"", ""},
        {"plain", "'plain'"},
        {"<!--slot:a-->", "[a]"},
        {"x<!--slot:a-->y<!--slot:b.js-->", "'x'[a]'y'[b.js]"},
        // A comment that is no slot, and a slot left open, stay text.
        {"<!-- note --><!--slot:a", "'<!-- note --><!--slot:a'"},
        {"<!--slot:a--><!--slot:b-->", "[a][b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(pieces_text(split_page(c.page)), c.pieces);
    }
}

TEST(PageJson, NoTextInItCanCloseItsScriptElement) {
    Json::Value value(Json::objectValue);
    const std::string hostile = "</script><script>alert(1)</script><!--<script>";
    value["name"] = hostile;
    value["电池电压"] = "24.5 V";
    const std::string text = page_json(value);
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find("电池电压"), std::string::npos) << "UTF-8 kept as it is: " << text;

    Json::Value back;
    std::istringstream in(text);
    std::string error;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &back, &error)) << error;
    EXPECT_EQ(back, value);
}

TEST(PageJson, NumbersAreWrittenShortAndExact) {
    const struct {
        std::optional<double> value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-3.0, "-3"},
        {2305.0, "2305"},
        {551.25, "551.25"},
        {0.1, "0.1"},
        {9007199254740991.0, "9007199254740991"},
        {1e300, "1e+300"},
        {std::nullopt, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        append_json_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    append_json_number(out, std::int64_t{-1'709'773'500'000});
    EXPECT_EQ(out, "-1709773500000");
}

TEST(WebAssets, EachIsFoundByItsFileNameWithItsType) {
    const struct {
        WebAsset asset;
        const char* name;
        const char* type_start;
        const char* holds;
    } cases[] = {
        {WebAsset::uplot_js, "uPlot.iife.min.js", "text/javascript", "uPlot"},
        {WebAsset::uplot_css, "uPlot.min.css", "text/css", ".uplot"},
        {WebAsset::uplot_license, "LICENSE", "text/plain", "MIT"},
        {WebAsset::plots_js, "plots.js", "text/javascript", "VorlanPlots"},
        {WebAsset::report_js, "report.js", "text/javascript", "report-data"},
        {WebAsset::style_css, "style.css", "text/css", "body"},
        {WebAsset::report_html, "report.html", "text/html", "<!--slot:data-->"},
    };
    ASSERT_EQ(std::size(cases), kWebAssetCount);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WebAssetFile& file = web_asset(c.asset);
        EXPECT_EQ(file.name, c.name);
        EXPECT_EQ(file.type.substr(0, std::string_view(c.type_start).size()), c.type_start);
        EXPECT_NE(file.text.find(c.holds), std::string_view::npos);
        EXPECT_EQ(find_web_asset(c.name), &file);
    }
    EXPECT_EQ(find_web_asset("missing.js"), nullptr);
}

// Every slot of the report page is an asset or its data.
TEST(WebAssets, TheReportPageNamesOnlyPartsThatExist) {
    std::size_t slots = 0;
    for (const PagePiece& piece : split_page(web_asset(WebAsset::report_html).text)) {
        if (!piece.slot) continue;
        ++slots;
        SCOPED_TRACE(std::string(piece.text));
        EXPECT_TRUE(piece.text == "data" || find_web_asset(piece.text));
    }
    EXPECT_EQ(slots, 7u);
}

}  // namespace
