/*
 * Turns a snapshot or the Get_Value answers into cells of mark, name and value, and lays such
 * cells out as two-column text. Snapshot cells follow kSnapshotMembers, so that table and not the
 * JSON decides which rows appear and in what order. Both text tables go through layout, which
 * measures with display_width so that wide characters stay aligned.
 */
#include "tools/host/views/SnapshotTable.h"

#include <clocale>
#include <cwchar>
#include <memory>
#include <sstream>
#include <vector>

#include "tools/facts/FieldFacts.h"
#include "vorlan/snapshot_members.h"

namespace {

using Cell = TableCell;

// Text at or over the width comes back uncut. The early return also keeps the unsigned subtraction
// from wrapping.
std::string pad(const std::string& text, std::size_t width) {
    const std::size_t used = display_width(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// A member's value as every output spells it; a number by the one rule.
std::string cell_value(const Json::Value& value, SnapshotRule rule) {
    if (value.isString()) return value.asString();
    if (value.isNumeric())
        return value_text::number_of(value.asDouble(),
                                     presentation_of(rule) == Presentation::tenths)
            .text();
    return value.toStyledString();
}

// Lays cells out in `columns` columns, filled top to bottom.
std::string layout(const std::vector<Cell>& cells, std::size_t columns) {
    // Rounds up: 5 cells in 2 columns give 3 rows, with cells 0 to 2 in the first column and 3 and
    // 4 in the second. No cells give no rows, and then neither loop below divides by zero.
    const std::size_t rows = (cells.size() + columns - 1) / columns;
    std::vector<std::size_t> name_width(columns, 0), value_width(columns, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        name_width[i / rows] = std::max(name_width[i / rows], display_width(cells[i].name));
        value_width[i / rows] = std::max(value_width[i / rows], display_width(cells[i].value));
    }
    std::string out;
    for (std::size_t row = 0; row < rows; ++row) {
        std::string line;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t i = column * rows + row;
            // The index grows with the column, so once one is past the end the rest of this row is
            // empty too.
            if (i >= cells.size()) break;
            if (column > 0) line += "   ";
            line += pad(cells[i].mark, 2) + pad(cells[i].name, name_width[column]) + "  " +
                    pad(cells[i].value, value_width[column]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
    return out;
}

}  // namespace

std::size_t display_width(const std::string& text) {
    // The host runs in the C locale; only this count needs UTF-8.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return text.size();
    // Switches the calling thread's locale only; the loop leaves by its condition or by break, so
    // the restoring call below is reached either way.
    const locale_t previous = uselocale(utf8);

    std::size_t width = 0;
    std::mbstate_t state{};
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        wchar_t wc;
        const std::size_t n = std::mbrtowc(&wc, p, left, &state);
        // -1 marks an invalid sequence, -2 one cut short by the end of the text. Both are huge as
        // unsigned values and must not be used as a step.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            width += left;  // not UTF-8: count the rest as bytes
            break;
        }
        const int w = wcwidth(wc);
        // wcwidth gives -1 for a character that does not print and 0 for a combining one; neither
        // adds width.
        width += w > 0 ? static_cast<std::size_t>(w) : 0;
        // mbrtowc returns 0 for a NUL character, so one byte is stepped over by hand; otherwise
        // the loop would stand still.
        p += n == 0 ? 1 : n;
        left -= n == 0 ? 1 : n;
    }
    uselocale(previous);
    return width;
}

bool snapshot_cells(const std::string& snapshot_text, std::vector<TableCell>& cells,
                    std::string& error) {
    // A local RoundFacts lends its parsing, so outside text is judged by the same rule as a
    // round's own. On failure `cells` is left as it was.
    RoundFacts read;
    read.snapshot = snapshot_text;
    if (!read.document().isObject()) {
        error = read.unreadable();
        return false;
    }
    cells = snapshot_cells(read.document());
    return true;
}

std::vector<TableCell> snapshot_cells(const Json::Value& snapshot) {
    const Json::Value& alerts = snapshot[snapshot_text::alert_array];
    std::vector<TableCell> cells;
    for (const SnapshotMember& member : kSnapshotMembers) {
        const Json::Value& value = snapshot[member.key];
        Cell cell{"", member.key, value.isNull() ? "-" : cell_value(value, member.rule)};
        // Only a fault or a warning is marked: a status flag that is set (on
        // load, a mode) is the genset running as it should.
        const FieldFacts* facts = facts_at(member.offset);
        // An alarm member is looked up in the separate alerts object, a yes_no member in its own
        // text. A missing alerts object leaves the alarm members unmarked.
        const bool set = member.rule == SnapshotRule::alarm
                             ? alerts.isObject() && alerts[member.key].asBool()
                             : member.rule == SnapshotRule::yes_no && value.isString() &&
                                   value.asString() == snapshot_text::yes;
        if (set && facts != nullptr && is_alert(facts->kind)) cell.mark = "!";
        cells.push_back(std::move(cell));
    }
    return cells;
}

std::string snapshot_table(const Json::Value& snapshot) {
    return layout(snapshot_cells(snapshot), 2);
}

std::vector<TableCell> query_cells(const std::vector<QueryValue>& values) {
    std::vector<Cell> cells;
    for (const QueryValue& value : values)
        cells.push_back({value.value ? "" : "refused", value.name, value.text()});
    return cells;
}

std::string query_table(const std::vector<QueryValue>& values) {
    std::vector<Cell> cells = query_cells(values);
    // layout keeps two columns for a mark, so "refused" would push its row out of line. The value
    // already carries the refusal's text.
    for (Cell& cell : cells) cell.mark.clear();
    return layout(cells, 2);
}
