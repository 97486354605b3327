#pragma once

#include <string>
#include <string_view>

// One field of a CSV table (RFC 4180): as it is, or in double quotes with its
// quotes doubled when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text);
void append_csv_field(std::string_view text, std::string& out);

// Rows end with CRLF, as RFC 4180 has them.
inline constexpr char kCsvRowEnd[] = "\r\n";
// What spreadsheet programs take as the mark of UTF-8.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
