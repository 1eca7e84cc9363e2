#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif

#include "live/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live/host_keys.h"
#include "live/page_view.h"
#include "live/palette.h"
#include "live/signals.h"
#include "pc/machine.h"

namespace live {

namespace {

enum class ColourDepth { None, Eight, Sixteen, Palette256, Direct };

// What a terminal cell shows: character, attribute and the meaning of bit 7,
// or Unknown when the terminal's content is not known (after a resize).
using ShownCell = uint32_t;
constexpr ShownCell Unknown = 0xFFFFFFFFu;

// Sequences of the xterm family for Shift+F1 to Shift+F4 that some terminal
// descriptions leave out; without them the keys would arrive as an Esc and
// stray characters.
constexpr const char* shiftedF1toF4[4] = {"\033[1;2P", "\033[1;2Q", "\033[1;2R", "\033[1;2S"};

// Curses waits this long after an Esc for the rest of a key's sequence.
constexpr int EscapeDelayMs = 25;

struct Terminal {
    SCREEN* screen = nullptr;
    bool active = false;   // curses owns the terminal
    bool keysRaw = false;  // single keys read from keyFd without curses
    bool savedOut = false, savedIn = false;
    termios outModes{}, inModes{};
    // The terminal the keys come from: standard input when it is one, else
    // the controlling terminal; -1 when there is none.
    int keyFd = -1;
    bool keyFdChosen = false;
    FILE* keyFile = nullptr;  // keyFd for curses, when it is not stdin
    // Stopped and continued: the terminal is taken again once the process
    // is in the foreground.
    bool suspended = false;

    int lineFd = -1;         // where the one-line status goes; -1 none
    std::string lineShown;   // the status line as the terminal shows it

    ColourDepth depth = ColourDepth::None;
    std::array<int, 256> pairs{};  // by VGA foreground * 16 + background; 0 not made yet
    int nextPair = 1;

    std::vector<ShownCell> shown;  // ViewRows x ViewColumns, by terminal row and column
    int drawnLines = 0, drawnColumns = 0;  // the size the shown cells were drawn for
    // The part of the player's screen shown on a terminal smaller than it;
    // the view keys move it.
    PageWindow window;
    PageWindow drawnWindow;  // the part the shown cells were drawn for
    std::string statusShown;       // the status as last drawn, in its place
    bool helpShown = false;
};

Terminal term;

std::string capability(const char* name) {
    const char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return value;
}

ColourDepth detectDepth() {
    if (!has_colors() || start_color() == ERR) return ColourDepth::None;
    use_default_colors();
    if (COLORS >= 0x1000000 || tigetflag(const_cast<char*>("RGB")) > 0) return ColourDepth::Direct;
    if (COLORS >= 256) return ColourDepth::Palette256;
    if (COLORS >= 16) return ColourDepth::Sixteen;
    if (COLORS >= 8) return ColourDepth::Eight;
    return ColourDepth::None;
}

int terminalColour(uint8_t vga) {
    switch (term.depth) {
        case ColourDepth::Direct: return directColour(vgaColours[vga]);
        case ColourDepth::Palette256: return xterm256Colour(vgaColours[vga]);
        case ColourDepth::Sixteen: return ansiColour(vga);
        default: return ansiColour(uint8_t(vga & 7));
    }
}

// The colour pair of a foreground and background; 0 (the terminal's own
// colours) when the terminal has no pair left.
int pairFor(uint8_t foreground, uint8_t background) {
    if (term.depth == ColourDepth::Eight) {
        foreground &= 7;
        background &= 7;
    }
    int& pair = term.pairs[size_t(foreground * 16 + background)];
    if (pair == 0 && term.nextPair < COLOR_PAIRS) {
        if (init_extended_pair(term.nextPair, terminalColour(foreground),
                               terminalColour(background)) == OK)
            pair = term.nextPair++;
    }
    return pair;
}

void drawCell(int row, int column, uint8_t character, uint8_t attribute, uint8_t attributeMode) {
    const CellColours colours = decodeAttribute(attribute, attributeMode);
    attr_t attrs = A_NORMAL;
    int pair = 0;
    if (term.depth == ColourDepth::None) {
        if (colours.foreground & 8) attrs |= A_BOLD;
        if (colours.background != 0) attrs |= A_REVERSE;
    } else {
        pair = pairFor(colours.foreground, colours.background);
        if (term.depth == ColourDepth::Eight && (colours.foreground & 8)) attrs |= A_BOLD;
    }
    if (colours.blink) attrs |= A_BLINK;

    wchar_t text[2] = {character == 0 ? L' ' : wchar_t(pc::cp437ToUnicode(character)), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attrs, short(pair), &pair);
    mvadd_wch(row, column, &cell);
}

void forgetShown() {
    term.shown.assign(size_t(host::ViewRows) * host::ViewColumns, Unknown);
    term.drawnLines = LINES;
    term.drawnColumns = COLS;
    term.statusShown.clear();
    term.helpShown = false;
}

// Where the status goes on a terminal that has room for the whole of the
// player's screen: below it when the terminal has a row to spare, else to
// its right when it has the columns, else in the hint line, the last row of
// what is shown of the screen. A smaller terminal shows part of the screen
// with the status line in its last row.
enum class StatusPlace { Below, Right, HintLine, ViewLine };

struct Layout {
    StatusPlace place;
    int rows;     // rows of the player's screen drawn
    int columns;  // its columns drawn
};

constexpr int RightGap = 2;  // columns between the player's screen and the status on its right

Layout layoutFor(const std::vector<std::string>& status) {
    Layout layout{};
    size_t widest = 0;
    for (const std::string& item : status) widest = item.size() > widest ? item.size() : widest;
    if (LINES < host::ViewRows || COLS < host::ViewColumns) {
        layout.place = StatusPlace::ViewLine;
        layout.rows = std::clamp(LINES - 1, 0, int(host::ViewRows));
        layout.columns = std::clamp(COLS, 0, int(host::ViewColumns));
        return layout;
    }
    layout.columns = host::ViewColumns;
    if (LINES > host::ViewRows) {
        layout.place = StatusPlace::Below;
        layout.rows = host::ViewRows;
    } else if (COLS >= host::ViewColumns + RightGap + int(widest)) {
        layout.place = StatusPlace::Right;
        layout.rows = host::ViewRows;
    } else {
        layout.place = StatusPlace::HintLine;
        layout.rows = host::ViewRows - 1;
    }
    return layout;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// The status line of a terminal smaller than the player's screen: the
// status shortened to fit, with the song's name and position from the
// screen's cells while those are out of view, and the keys that move it.
std::string viewLine(const host::ScreenView& view, const Status& status, const PageWindow& window) {
    ViewExtras extras;
    const int nameRow = viewRowOfPage(view, NameRow);
    if (!window.shows(nameRow, NameFirst, NameLast)) extras.name = panelSongName(view);
    if (!window.shows(viewRowOfPage(view, PositionRow), PositionFirst, PositionLast))
        extras.position = pagePosition(view);
    if (window.scrolls() && window.pans()) {
        extras.hint = "PgUp/PgDn </> scroll";
        extras.shortHint = "PgDn </>";
    } else if (window.scrolls()) {
        extras.hint = "PgUp/PgDn scroll";
        extras.shortHint = "PgDn";
    } else if (window.pans()) {
        extras.hint = "</> scroll";
        extras.shortHint = "</>";
    }
    // A blank on either side of the text in reverse video.
    return compactStatus(status, extras, COLS > 2 ? size_t(COLS - 2) : 0);
}

// Draws the status when it differs from what is shown; true when it drew.
bool drawStatus(const Layout& layout, const std::vector<std::string>& status,
                const std::string& viewText) {
    const std::string text = layout.place == StatusPlace::ViewLine ? viewText : joined(status, "  ");
    const std::string key = std::to_string(int(layout.place)) + '\n' + text;
    if (key == term.statusShown || LINES <= 0) return false;
    term.statusShown = key;
    switch (layout.place) {
        case StatusPlace::Below:
            move(host::ViewRows, 0);
            clrtoeol();
            mvaddnstr(host::ViewRows, 0, text.c_str(), COLS);
            break;
        case StatusPlace::Right: {
            const int column = host::ViewColumns + RightGap;
            for (int row = 1; row < host::ViewRows; ++row) {
                move(row, column);
                clrtoeol();
                if (size_t(row - 1) < status.size())
                    mvaddnstr(row, column, status[size_t(row - 1)].c_str(), COLS - column);
            }
            break;
        }
        case StatusPlace::HintLine:
        case StatusPlace::ViewLine: {
            const int row = layout.place == StatusPlace::ViewLine ? LINES - 1 : layout.rows;
            move(row, 0);
            clrtoeol();
            attron(A_REVERSE);
            mvaddstr(row, 0, leadingColumns(" " + text + " ", size_t(COLS)).c_str());
            attroff(A_REVERSE);
            break;
        }
    }
    return true;
}

// The key list, in a box over the middle of the player's screen.
struct HelpBox {
    int top, left, height, width;
    bool covers(int row, int column) const {
        return row >= top && row < top + height && column >= left && column < left + width;
    }
};

// Over the middle of the whole screen, or of the part a smaller terminal
// shows, as much of it as fits above the status line there.
HelpBox helpBox(const Layout& layout) {
    int height = int(keyHelpCount) + 4;
    int width = 60;
    int areaRows = host::ViewRows, areaColumns = host::ViewColumns;
    if (layout.place == StatusPlace::ViewLine) {
        areaRows = layout.rows;
        areaColumns = layout.columns;
        height = std::min(height, areaRows);
        width = std::min(width, areaColumns);
    }
    int top = (areaRows - height) / 2, left = (areaColumns - width) / 2;
    if (top + height > LINES) top = LINES - height;
    if (left + width > COLS) left = COLS - width;
    return {top < 0 ? 0 : top, left < 0 ? 0 : left, height, width};
}

void drawHelp(const HelpBox& area) {
    if (area.height < 3 || area.width < 10) return;
    WINDOW* window = newwin(area.height, area.width, area.top, area.left);
    if (window == nullptr) return;
    werase(window);
    box(window, 0, 0);
    mvwaddstr(window, 0, 2, " Keys ");
    for (size_t i = 0; i < keyHelpCount && int(i) + 3 < area.height; ++i) {
        mvwaddnstr(window, int(i) + 2, 2, keyHelp[i].keys, std::min(22, area.width - 4));
        if (area.width > 27) mvwaddnstr(window, int(i) + 2, 25, keyHelp[i].action, area.width - 27);
    }
    wnoutrefresh(window);
    delwin(window);
}

void chooseKeyTerminal() {
    if (term.keyFdChosen) return;
    term.keyFdChosen = true;
    if (isatty(STDIN_FILENO)) {
        term.keyFd = STDIN_FILENO;
        return;
    }
    term.keyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (term.keyFd >= 0) term.keyFile = fdopen(term.keyFd, "r");
    if (term.keyFile == nullptr && term.keyFd >= 0) {
        close(term.keyFd);
        term.keyFd = -1;
    }
}

// The fd whose process group decides whether the terminal is ours to change.
int terminalFd() { return term.keyFd >= 0 ? term.keyFd : STDOUT_FILENO; }

// Single keys without echo straight from the key terminal, for when curses
// does not own it. Ctrl+C and Ctrl+Z still raise their signals.
void readSingleKeys() {
    if (!term.savedIn || !inForeground(term.keyFd)) return;
    termios keys = term.inModes;
    keys.c_lflag &= tcflag_t(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(term.keyFd, TCSANOW, &keys) == 0) {
        term.keysRaw = true;
        armTerminalRescue(term.keyFd, term.inModes, "", 0);
    }
}

// What was typed and not read is dropped, so that it does not reach the
// shell once the terminal is its own again.
void dropTypedKeys() {
    if (term.keyFd >= 0 && inForeground(term.keyFd)) tcflush(term.keyFd, TCIFLUSH);
}

void endSingleKeys() {
    if (!term.keysRaw) return;
    if (inForeground(term.keyFd)) {
        dropTypedKeys();
        tcsetattr(term.keyFd, TCSANOW, &term.inModes);
    }
    term.keysRaw = false;
}

void saveKeyModes() {
    chooseKeyTerminal();
    term.savedIn = term.keyFd >= 0 && tcgetattr(term.keyFd, &term.inModes) == 0;
}

// Once the process is in the foreground again after a stop, the terminal
// goes back into the modes of the screen or the single keys; until then it
// is left alone. False while it is not.
bool terminalOurs() {
    if (!term.suspended) return true;
    if (!inForeground(terminalFd())) return false;
    term.suspended = false;
    if (term.active) {
        // After endwin the next refresh puts the terminal back into the
        // screen's modes and repaints it whole.
        endwin();
        erase();
        forgetShown();
        refresh();
    } else if (term.keysRaw) {
        readSingleKeys();
    }
    return true;
}

int terminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += size_t(written);
    }
}

}  // namespace

bool startScreen(const std::string& type) {
    const TerminalStopHold hold;
    if (!isatty(STDOUT_FILENO)) return false;
    // Again after the program gave the terminal back (an abort): its single
    // keys end, and the old screen goes.
    if (term.keysRaw) {
        if (inForeground(term.keyFd)) tcsetattr(term.keyFd, TCSANOW, &term.inModes);
        term.keysRaw = false;
    }
    if (term.screen != nullptr) {
        delscreen(term.screen);
        term.screen = nullptr;
    }
    term.savedOut = tcgetattr(STDOUT_FILENO, &term.outModes) == 0;
    saveKeyModes();

    if (!type.empty())
        term.screen = newterm(type.c_str(), stdout, term.keyFile != nullptr ? term.keyFile : stdin);
    if (term.screen == nullptr) {
        // No screen, but Esc and the other plain keys still reach the program.
        readSingleKeys();
        return false;
    }
    set_term(term.screen);
    term.active = true;

    cbreak();  // Ctrl+C still raises SIGINT, which ends the run like Esc
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(EscapeDelayMs);
    curs_set(0);
    for (int n = 0; n < 4; ++n)
        if (key_defined(shiftedF1toF4[n]) == 0) define_key(shiftedF1toF4[n], KEY_F(13 + n));

    term.depth = detectDepth();
    term.pairs.fill(0);
    term.nextPair = 1;
    forgetShown();

    if (term.savedOut) {
        const std::string leave =
            capability("sgr0") + capability("cnorm") + capability("rmkx") + capability("rmcup");
        armTerminalRescue(STDOUT_FILENO, term.outModes, leave.data(), leave.size());
    }
    // The first drawScreen shows it: what is written to the terminal until
    // then stays on the user's own screen.
    erase();
    return true;
}

bool screenActive() { return term.active; }

void startKeys() {
    if (term.active || term.keysRaw) return;
    saveKeyModes();
    readSingleKeys();
}

bool keysFromTerminal() { return (term.active && term.savedIn) || term.keysRaw; }

void startLineStatus(int fd) { term.lineFd = fd; }

void showLineStatus(const std::string& text) {
    const TerminalStopHold hold;
    if (term.lineFd < 0 || term.suspended) return;
    const std::string line = leadingColumns(text, size_t(terminalColumns(term.lineFd) - 1));
    if (line == term.lineShown) return;
    const size_t shown = textColumns(term.lineShown), wanted = textColumns(line);
    // Blanks over the rest of a longer line; a terminal without cursor
    // movement may lack a backspace, but never a carriage return.
    std::string out = "\r" + line;
    if (shown > wanted) out += std::string(shown - wanted, ' ') + "\r" + line;
    term.lineShown = line;
    writeAll(term.lineFd, out);
}

void clearLineStatus() {
    const TerminalStopHold hold;
    if (term.lineFd < 0 || term.lineShown.empty()) return;
    writeAll(term.lineFd, "\r" + std::string(textColumns(term.lineShown), ' ') + "\r");
    term.lineShown.clear();
}

void drawScreen(const host::ScreenView& view, uint8_t attributeMode, const Status& status,
                bool help) {
    const TerminalStopHold hold;
    if (!term.active || !terminalOurs()) return;
    const std::vector<std::string> items = statusItems(status);
    const Layout layout = layoutFor(items);
    if (term.drawnLines != LINES || term.drawnColumns != COLS) {
        erase();
        forgetShown();
    }
    // The whole screen shows from its top left corner; a smaller terminal
    // keeps its part of the screen within it.
    term.window.height = layout.rows;
    term.window.width = layout.columns;
    if (layout.place == StatusPlace::ViewLine)
        term.window = keptOnPage(term.window);
    else
        term.window.top = term.window.left = 0;
    const PageWindow& window = term.window;
    if (window.top != term.drawnWindow.top || window.left != term.drawnWindow.left)
        term.shown.assign(term.shown.size(), Unknown);
    term.drawnWindow = window;

    const HelpBox box = helpBox(layout);
    if (term.helpShown && !help) {
        // The cells under the key list are drawn again.
        for (int row = box.top; row < box.top + box.height && row < host::ViewRows; ++row)
            for (int column = box.left; column < box.left + box.width && column < host::ViewColumns; ++column)
                term.shown[size_t(row) * host::ViewColumns + size_t(column)] = Unknown;
        term.helpShown = false;
    }

    bool changed = false;
    for (int row = 0; row < window.height; ++row) {
        const int screenRow = window.top + row;
        for (int column = 0; column < window.width; ++column) {
            if (help && box.covers(row, column)) continue;
            host::ViewCell cell{0, 0x07};
            if (screenRow < view.rows) cell = view.cells[size_t(screenRow)][size_t(window.left + column)];
            const ShownCell wanted = ShownCell(cell.character) | ShownCell(cell.attribute) << 8 |
                                     ShownCell(attributeMode & 0x08) << 16;
            ShownCell& shown = term.shown[size_t(row) * host::ViewColumns + size_t(column)];
            if (shown == wanted) continue;
            drawCell(row, column, cell.character, cell.attribute, attributeMode);
            shown = wanted;
            changed = true;
        }
    }
    const std::string line = layout.place == StatusPlace::ViewLine ? viewLine(view, status, window) : "";
    if (drawStatus(layout, items, line)) changed = true;
    if (changed) wnoutrefresh(stdscr);
    if (help && (!term.helpShown || changed)) {
        drawHelp(box);
        term.helpShown = true;
        changed = true;
    }
    if (changed) doupdate();
}

void pollKeys(const KeySink& sink) {
    const TerminalStopHold hold;
    if (!terminalOurs()) return;
    if (term.keysRaw) {
        unsigned char bytes[64];
        const ssize_t count = read(term.keyFd, bytes, sizeof bytes);
        DosKey key;
        for (ssize_t i = 0; i < count; ++i)
            if (dosKeyForCharacter(bytes[i], key)) sink(key);
        return;
    }
    if (!term.active) return;
    DosKey key;
    for (;;) {
        wint_t c;
        const int kind = get_wch(&c);
        if (kind == ERR) return;
        if (kind == KEY_CODE_YES) {
            if (c == KEY_RESIZE) {
                erase();
                forgetShown();
            } else if (const ViewMove move = viewMoveForKeyCode(int(c)); move != ViewMove::None) {
                term.window = movedWindow(term.window, move);
            } else if (dosKeyForKeyCode(int(c), key)) {
                sink(key);
            }
            continue;
        }
        if (c != 27) {
            if (const ViewMove move = viewMoveForCharacter(uint32_t(c)); move != ViewMove::None)
                term.window = movedWindow(term.window, move);
            else if (dosKeyForCharacter(uint32_t(c), key))
                sink(key);
            continue;
        }
        // Curses has already waited for the rest of a sequence it knows; an
        // Esc followed at once by more is a key it does not know (or Alt with
        // a key), never the Esc key: swallow it rather than end the run.
        wint_t next;
        const int nextKind = get_wch(&next);
        if (nextKind == ERR) {
            dosKeyForCharacter(27, key);
            sink(key);
            return;
        }
        if (nextKind == OK && next == 27) {
            dosKeyForCharacter(27, key);
            sink(key);
            unget_wch(next);
            continue;
        }
        if (nextKind == OK && (next == '[' || next == 'O')) {
            // Control sequence: parameters and intermediates up to a final byte.
            wint_t part;
            while (get_wch(&part) == OK) {
                if (next == 'O' || (part >= 0x40 && part <= 0x7E)) break;
            }
        }
    }
}

void resumeScreen() {
    const TerminalStopHold hold;
    if (term.active || term.keysRaw || term.lineFd >= 0) {
        term.suspended = true;
        term.lineShown.clear();
        terminalOurs();
    }
}

void endScreen() {
    const TerminalStopHold hold;
    if (!term.active) return;
    if (terminalOurs()) endwin();
    term.active = false;
    readSingleKeys();
}

// From the background (stopped, then continued with bg) the modes are not
// touched: the stop put them back, and a change now would stop the process.
void restoreTerminal() {
    const TerminalStopHold hold;
    const bool ours = inForeground(terminalFd());
    clearLineStatus();
    if (term.active) {
        if (ours) {
            dropTypedKeys();
            endwin();
        }
        term.active = false;
    }
    endSingleKeys();
    if (term.screen != nullptr) {
        if (term.savedOut && ours) tcsetattr(STDOUT_FILENO, TCSANOW, &term.outModes);
        delscreen(term.screen);
        term.screen = nullptr;
    }
    disarmTerminalRescue();
    std::fflush(stdout);
}

}  // namespace live
