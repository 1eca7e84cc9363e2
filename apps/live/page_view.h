// The part of the player's 80x50 page that a smaller terminal shows: a
// window onto the page that the view keys move, and what the status line
// takes over from the page's cells while they are out of the window.
#pragma once

#include <curses.h>

#include <cstdint>
#include <string>

#include "host/screen_view.h"

namespace live {

// The keys that move the window. They are orlo's own at every size and
// never reach the program: it ignores them, but a key it ignores still
// takes the place of a key typed just before it in the same tick.
enum class ViewMove { None, Up, Down, Top, Bottom, Left, Right };

inline ViewMove viewMoveForKeyCode(int code) {
    switch (code) {
        case KEY_PPAGE: return ViewMove::Up;
        case KEY_NPAGE: return ViewMove::Down;
        case KEY_HOME: return ViewMove::Top;
        case KEY_END: return ViewMove::Bottom;
        case KEY_SLEFT: return ViewMove::Left;
        case KEY_SRIGHT: return ViewMove::Right;
        default: return ViewMove::None;
    }
}

inline ViewMove viewMoveForCharacter(uint32_t c) {
    if (c == '<') return ViewMove::Left;
    if (c == '>') return ViewMove::Right;
    return ViewMove::None;
}

// The page's rows and columns shown: the first of each and how many.
struct PageWindow {
    int top = 0, left = 0;
    int height = 0, width = 0;

    bool scrolls() const { return height < host::ViewRows; }
    bool pans() const { return width < host::ViewColumns; }
    // The whole of columns first..last of a row is in the window.
    bool shows(int row, int first, int last) const {
        return row >= top && row < top + height && first >= left && last < left + width;
    }
};

// The window kept on the page, as after a resize.
inline PageWindow keptOnPage(PageWindow window) {
    auto keep = [](int& offset, int shown, int size) {
        if (offset > size - shown) offset = size - shown;
        if (offset < 0) offset = 0;
    };
    keep(window.top, window.height, host::ViewRows);
    keep(window.left, window.width, host::ViewColumns);
    return window;
}

// PgUp and PgDn move by half the window's rows, < and > by half its
// columns, as far as the page goes; Home goes to the page's top left
// corner, End to its bottom.
inline PageWindow movedWindow(PageWindow window, ViewMove move) {
    const int down = window.height / 2 > 0 ? window.height / 2 : 1;
    const int across = window.width / 2 > 0 ? window.width / 2 : 1;
    switch (move) {
        case ViewMove::Up: window.top -= down; break;
        case ViewMove::Down: window.top += down; break;
        case ViewMove::Top: window.top = window.left = 0; break;
        case ViewMove::Bottom: window.top = host::ViewRows; break;
        case ViewMove::Left: window.left -= across; break;
        case ViewMove::Right: window.left += across; break;
        case ViewMove::None: break;
    }
    return keptOnPage(window);
}

// Where the page's panel shows the song's name and the song position, in
// rows of the program's page (below the marquee row when the player's split
// is up) and columns.
constexpr int NameRow = 5, NameLabelColumn = 0, NameFirst = 9, NameLast = 29;
constexpr int PositionRow = 0, PositionFirst = 49, PositionLast = 79;

// The row of the view that shows a row of the program's page: below the
// rows above the split when the split is up.
inline int viewRowOfPage(const host::ScreenView& view, int pageRow) {
    return view.topRows < view.rows ? view.topRows + pageRow : pageRow;
}

// The text of columns first..last of a row of the view.
inline std::string viewText(const host::ScreenView& view, int row, int first, int last) {
    std::string text;
    if (row < 0 || row >= view.rows) return text;
    for (int column = first; column <= last && column < host::ViewColumns; ++column)
        text += host::cellText(view.cells[size_t(row)][size_t(column)].character);
    return text;
}

inline std::string withoutOuterBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The song's name as the panel shows it; empty while the panel shows no
// song (its row does not begin with the name's label).
inline std::string panelSongName(const host::ScreenView& view) {
    const int row = viewRowOfPage(view, NameRow);
    if (viewText(view, row, NameLabelColumn, NameLabelColumn + 3) != "Name") return {};
    return withoutOuterBlanks(viewText(view, row, NameFirst, NameLast));
}

// The song position as the page shows it, with the blanks that align its
// numbers left out ("Ptrn:  1/  7->  1/  5 Row:  30" gives
// "Ptrn:1/7->1/5 Row:30"); empty while the page shows none.
inline std::string pagePosition(const host::ScreenView& view) {
    const std::string text =
        withoutOuterBlanks(viewText(view, viewRowOfPage(view, PositionRow), PositionFirst, PositionLast));
    if (text.rfind("Ptrn:", 0) != 0) return {};
    std::string squeezed;
    for (const char c : text) {
        if (c == ' ') {
            const char last = squeezed.empty() ? ' ' : squeezed.back();
            if (last == ' ' || last == ':' || last == '/' || last == '>') continue;
        }
        squeezed += c;
    }
    return squeezed;
}

}  // namespace live
