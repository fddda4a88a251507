/*
 * Keeps the console's pages as grids of coloured cells with scroll-back and turns keys, mouse
 * reports and pastes into edits of them. A key runs through OnKey and handleConsoleKey, where the
 * window and the editor's key table get their turns; Return hands the cursor's row to the window
 * and writes the answer below it. All state sits behind lock_, which the methods ending in Locked
 * and page helpers such as clamp and scrollUp expect to be held. The window's operations are
 * called with it released, because one that prints into the model would lock it again. Readers
 * poll GetVersion and copy the view with GetFrame.
 */
#include "monitor/ConsoleWindowModel.h"

#include <algorithm>

#include "monitor/ConsoleWin32.h"

namespace {

// An attribute holds the foreground in its low four bits and the background in the next four, so 7
// is foreground 7 on background 0.
constexpr uint16_t Normal = 7;
const ConsoleCell Blank{' ', Normal};

// Virtual keys the editor acts on.
enum Key : int32_t {
    KeyBackspace = 0x08, KeyReturn = 0x0D, KeyShift = 0x10, KeyControl = 0x11, KeyAlt = 0x12, KeyPause = 0x13,
    KeyPageUp = 0x21, KeyPageDown = 0x22, KeyEnd = 0x23, KeyHome = 0x24, KeyLeft = 0x25, KeyUp = 0x26,
    KeyRight = 0x27, KeyDown = 0x28, KeyPrint = 0x2A, KeyInsert = 0x2D, KeyDelete = 0x2E, KeyC = 0x43,
    KeyV = 0x56, KeyF1 = 0x70, KeyF6 = 0x75, KeyLeftShift = 0xA0, KeyRightShift = 0xA1,
};

// Colour index (ANSI order) to the cell attribute's colour bits.
constexpr uint16_t ColourAttribute[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// One piece of a text with escapes: a character, or an attribute escape.
struct Piece {
    // The kind decides what value means: a code point for a Character, a colour index from 0 to 15
    // for the other two.
    enum Kind { Character, Foreground, Background } kind;
    uint32_t value;
};

// Splits a UTF-8 text with in-band escapes. A byte that does not start a valid
// UTF-8 sequence stands for itself.
std::vector<Piece> splitText(const std::string& text)
{
    std::vector<Piece> pieces;
    // Each piece uses up at least one byte, so the byte count is an upper bound.
    pieces.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x1B) {
            if (i + 1 >= text.size() || text[i + 1] != '[') {
                ++i;  // a lone ESC is dropped
                continue;
            }
            // A text that ends right after ESC [ has no code byte; the unfinished escape is
            // dropped.
            if (i + 2 >= text.size())
                break;
            // The escape is exactly three bytes, and the third is the whole code. 0x1C selects
            // foreground index 12, which ColourAttribute turns into 9; 0x24 selects background
            // index 4. Any other byte is taken as a plain character, so ESC [ A shows an A.
            const auto a = static_cast<unsigned char>(text[i + 2]);
            if (a >= 0x10 && a <= 0x1F)
                pieces.push_back({Piece::Foreground, a & 0x0Fu});
            else if (a >= 0x20 && a <= 0x2F)
                pieces.push_back({Piece::Background, a & 0x0Fu});
            else
                pieces.push_back({Piece::Character, a});
            i += 3;
            continue;
        }
        // The lead byte gives the length and its low bits start the code. E2 82 AC needs 3 bytes:
        // the code goes from 0x02 over 0x82 to 0x20AC. A stray continuation byte such as 0x82
        // falls through to length 1.
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        uint32_t code = need == 4 ? (b & 0x07u) : need == 3 ? (b & 0x0Fu) : need == 2 ? (b & 0x1Fu) : b;
        if (need > 1 && i + need <= text.size()) {
            for (size_t k = 1; k < need; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) {
                    need = 1;
                    break;
                }
                code = (code << 6) | (c & 0x3Fu);
            }
        } else {
            // Single bytes come here, and so do sequences cut off by the end of the text, which
            // must not be read past it.
            need = 1;
        }
        // After a failed sequence code may hold half-shifted bits, so the raw byte is used
        // instead. Advancing by one lets the bytes behind it be split on their own.
        pieces.push_back({Piece::Character, need == 1 ? b : code});
        i += need;
    }
    return pieces;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t c)
{
    // The inverse of the decoding in splitText: 0xE9 becomes C3 A9. A lone byte 0xE9 that
    // splitText kept as itself therefore leaves the model as two bytes, not as the one that came
    // in.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

std::string trimBlanks(const std::string& text)
{
    const size_t start = text.find_first_not_of(' ');
    // A text of blanks alone must stop here, since substr throws when it starts at npos.
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace

ConsoleWindowModel::ConsoleWindowModel(ConsoleWin32& window) : window_(window) {}

// ---------------------------------------------------------------------------
// Pages and geometry

void ConsoleWindowModel::buildPage(Page& p, int32_t columns, int32_t rows)
{
    // Ten window heights of scroll-back: the window shows rows 0 to rows - 1 of a
    // page of 10 * (rows - 1) + 1 rows.
    const int32_t width = std::max(1, columns);
    // A terminal of 25 rows gets a page of 10 * 24 + 1 = 241 rows, and one of a single row gets a
    // page of one row. Width and height are at least 1, which the cursor arithmetic and the
    // wrapping loops rely on.
    const int32_t height = 10 * (std::max(1, rows) - 1) + 1;
    const int32_t newWidth = p.fixed ? std::min(width, FixedMaxColumns) : width;
    const int32_t newHeight = p.fixed ? std::min(height, FixedMaxRows) : height;
    std::vector<ConsoleCell> cells(static_cast<size_t>(newWidth) * newHeight, Blank);
    // Keep the rows up to the cursor's, as many as fit.
    const int32_t oldHeight = p.cells.empty() ? 0 : p.height;
    // Rows are dropped from the top so that the cursor's row still fits. With the cursor on row
    // 300 and a new height of 241, 60 rows go and the cursor lands on row 240, the last one.
    const int32_t drop = oldHeight == 0 ? 0 : std::max(0, p.row - (newHeight - 1));
    for (int32_t r = 0; r + drop < oldHeight && r < newHeight; ++r)
        for (int32_t c = 0; c < std::min(p.width, newWidth); ++c)
            cells[static_cast<size_t>(r) * newWidth + c] = p.at(c, r + drop);
    // Swapped in after the copy, which reads the old cells through the old top, width and height.
    // The copy wrote the rows in order, so the ring starts again at 0.
    p.cells.swap(cells);
    p.top = 0;
    p.width = newWidth;
    p.height = newHeight;
    p.row -= drop;
    p.windowWidth = std::min(newWidth, width);
    p.windowHeight = std::min(newHeight, std::max(1, rows));
    clamp(p, false);
    // The old view position means nothing in the new layout. Starting from 0, followCursor puts a
    // cursor on row 40 of a 25-row window at the bottom, with viewTop 16.
    p.viewTop = 0;
    followCursor(p);
}

void ConsoleWindowModel::Create(int32_t columns, int32_t rows)
{
    struct Info {
        std::string title, prompt;
        bool fixed = false;
        std::vector<std::string> welcome;
    };
    std::vector<Info> infos;
    for (int32_t page = 0; page < MaxPages; ++page) {
        Info info;
        // The first page the window refuses ends the list, so pages are numbered without gaps.
        if (!window_.GetPageInfo(page, info.title, info.fixed))
            break;
        info.prompt = window_.GetPrompt(page);
        info.welcome = window_.GetWelcomeText(page);
        infos.push_back(std::move(info));
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        columns_ = std::max(1, columns);
        rows_ = std::max(1, rows);
        for (size_t i = 0; i < infos.size(); ++i) {
            Page& p = pages_[i];
            // A fresh Page has no cells, so buildPage has nothing to carry over and the cursor
            // starts at the top for the welcome text.
            p = Page{};
            p.exists = true;
            p.fixed = infos[i].fixed;
            p.title = infos[i].title;
            p.prompt = infos[i].prompt;
            buildPage(p, columns_, rows_);
            for (const std::string& line : infos[i].welcome)
                printLocked(p, line);
            writePromptLocked(p);
        }
        changed();
    }
    // Called after the lock is released, since ShowPage takes it again and then has the window
    // refresh the page.
    ShowPage(0);
}

void ConsoleWindowModel::Resize(int32_t columns, int32_t rows)
{
    int32_t page;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Must come before the pages are rebuilt: endSelectionLocked puts the saved colours back
        // only while their number still matches the cells, and the highlight would otherwise stay.
        endSelectionLocked();
        columns_ = std::max(1, columns);
        rows_ = std::max(1, rows);
        for (Page& p : pages_) {
            if (!p.exists)
                continue;
            const int32_t oldWidth = p.width, oldHeight = p.height;
            buildPage(p, columns_, rows_);
            // A fixed page already at its maximum size keeps its size and its contents when the
            // terminal grows further.
            if (p.fixed && (p.width != oldWidth || p.height != oldHeight)) {
                // A full-screen page of another size draws itself anew.
                std::fill(p.cells.begin(), p.cells.end(), Blank);
                p.row = p.column = 0;
                p.viewTop = 0;
            }
        }
        page = current_;
        changed();
    }
    window_.RefreshPage(page);
}

void ConsoleWindowModel::ShowPage(int32_t page)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        // An unknown page leaves the current one in view, and the window is not asked to refresh.
        if (!pageLocked(page))
            return;
        // A selection stays on the page where it was made.
        endSelectionLocked();
        current_ = page;
        changed();
    }
    window_.RefreshPage(page);
}

int32_t ConsoleWindowModel::GetCurrentPage() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return current_;
}

bool ConsoleWindowModel::GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right,
                                       int32_t& bottom) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const Page* p = pageLocked(page);
    if (!p)
        return false;
    left = 0;
    top = 0;
    // Edges are inclusive and relative to the window, not to the scroll-back: 80 by 25 cells give
    // right 79 and bottom 24, wherever the view stands.
    right = p->windowWidth - 1;
    bottom = p->windowHeight - 1;
    return true;
}

ConsoleWindowModel::Page* ConsoleWindowModel::pageLocked(int32_t page)
{
    // Null covers both a number out of range and a page that was not created. The pointer is for
    // use under lock_, as the page may change once it is released.
    return page >= 0 && page < MaxPages && pages_[page].exists ? &pages_[page] : nullptr;
}

const ConsoleWindowModel::Page* ConsoleWindowModel::pageLocked(int32_t page) const
{
    return page >= 0 && page < MaxPages && pages_[page].exists ? &pages_[page] : nullptr;
}

void ConsoleWindowModel::changed()
{
    // The caller holds lock_. A reader that remembers the last version can tell whether a new
    // frame is worth taking.
    ++version_;
}

void ConsoleWindowModel::followCursor(Page& p)
{
    // Moves the view by the least that brings the cursor's row into it, so a cursor already in
    // view leaves it still.
    if (p.row < p.viewTop)
        p.viewTop = p.row;
    else if (p.row >= p.viewTop + p.windowHeight)
        p.viewTop = p.row - p.windowHeight + 1;
    p.viewTop = std::clamp(p.viewTop, 0, std::max(0, p.height - p.windowHeight));
}

void ConsoleWindowModel::clamp(Page& p, bool scroll)
{
    p.column = std::clamp(p.column, 0, p.width - 1);
    if (p.row < 0)
        p.row = 0;
    // With scroll, a cursor past the end pushes rows out at the top: row 241 of 241 scrolls by one
    // and becomes row 240. Without it, the cursor just stops on the last row and no text is lost.
    if (p.row >= p.height) {
        if (scroll)
            scrollUp(p, p.row - p.height + 1);
        p.row = p.height - 1;
    }
    followCursor(p);
}

void ConsoleWindowModel::scrollUp(Page& p, int32_t rows)
{
    if (selection_.mode != SelectNone && selection_.page == current_ && &p == &pages_[current_])
        endSelectionLocked();  // the saved attributes would no longer match the rows
    // A jump of more than a whole page blanks each row once.
    rows = std::min(rows, p.height);
    // The top rows, blanked, come round as the bottom ones.
    for (int32_t r = 0; r < rows; ++r)
        std::fill_n(&p.at(0, r), p.width, Blank);
    // Moving the start of the ring spares copying the rows: of 241 rows, a top of 240 moves on to
    // 0. The rows are blanked first because they are addressed through the old top.
    p.top = (p.top + rows) % p.height;
}

int32_t ConsoleWindowModel::firstNonBlank(const Page& p, int32_t row) const
{
    for (int32_t c = 0; c < p.width; ++c)
        if (p.at(c, row).character != ' ')
            return c;
    // A blank row answers column 0 here, while lastNonBlank answers the last column; the cursor
    // keys use both as they are.
    return 0;
}

int32_t ConsoleWindowModel::lastNonBlank(const Page& p, int32_t row) const
{
    for (int32_t c = p.width - 1; c >= 0; --c)
        if (p.at(c, row).character != ' ')
            return c;
    return p.width - 1;
}

// The whole row: a wide terminal's rows are not cut short.
std::string ConsoleWindowModel::readRowLocked(const Page& p, int32_t row) const
{
    std::string text;
    if (row < 0 || row >= p.height)
        return text;
    for (int32_t c = 0; c < p.width; ++c)
        AppendUtf8(text, p.at(c, row).character);
    return text;
}

// ---------------------------------------------------------------------------
// Output

void ConsoleWindowModel::writeRowLocked(Page& p, const std::string& text)
{
    // Replaces the cursor's whole row from column 0 and leaves the cursor where it is. Unlike
    // printLocked it cuts a long text at the page's edge instead of wrapping it.
    uint16_t attribute = Normal;
    int32_t column = 0;
    for (const Piece& piece : splitText(text)) {
        if (column >= p.width)
            break;
        if (piece.kind == Piece::Foreground)
            attribute = ColourAttribute[piece.value];
        else if (piece.kind == Piece::Background)
            p.at(column++, p.row) = {0x20 | piece.value, attribute};  // shown as its character
        else
            p.at(column++, p.row) = {piece.value, attribute};
    }
    for (; column < p.width; ++column)
        p.at(column, p.row) = Blank;
    changed();
}

void ConsoleWindowModel::printLocked(Page& p, const std::string& text)
{
    // Output begins on the cursor's row and replaces it, typed text included. A text of 200
    // characters on 80 columns takes three rows and leaves the cursor at the start of the fourth.
    const std::vector<Piece> pieces = splitText(text);
    size_t next = 0;
    bool first = true;
    for (;;) {
        // What is left holds something to show (an empty text still makes a row).
        bool more = false;
        // Trailing colour escapes alone do not open another row: 80 characters and an escape on 80
        // columns make one row, without a blank one below.
        for (size_t i = next; i < pieces.size() && !more; ++i)
            more = pieces[i].kind != Piece::Foreground;
        if (!more && !first)
            break;
        first = false;
        uint16_t attribute = Normal;  // every wrapped row starts in the normal colour
        int32_t column = 0;
        for (; next < pieces.size() && column < p.width; ++next) {
            const Piece& piece = pieces[next];
            if (piece.kind == Piece::Foreground)
                attribute = ColourAttribute[piece.value];
            else
                p.at(column++, p.row) = {piece.kind == Piece::Background ? 0x20 | piece.value : piece.value,
                                         attribute};
        }
        for (; column < p.width; ++column)
            p.at(column, p.row) = Blank;
        p.column = 0;
        ++p.row;
        // The scroll has to happen before the next pass writes, because p.row must name an
        // existing row by then.
        if (p.row >= p.height)
            clamp(p, true);
    }
    // Brings the view to the cursor as well; the clamp in the loop runs only at the end of the
    // page.
    clamp(p, true);
    changed();
}

void ConsoleWindowModel::writePromptLocked(Page& p)
{
    // The row's first two cells decide. A row starting with a blank gets the prompt, one starting
    // with a known prompt letter and > gets this page's letter, and any other row keeps its text
    // and its cursor.
    const uint32_t first = p.at(0, p.row).character;
    const uint32_t second = p.width > 1 ? p.at(1, p.row).character : ' ';
    const auto promptLength = static_cast<int32_t>(p.prompt.size());
    if (first == ' ') {
        if (p.prompt.empty()) {
            p.column = 0;
            followCursor(p);
            changed();
            return;
        }
        for (int32_t c = p.column; c < p.width; ++c)
            p.at(c, p.row) = Blank;
        for (int32_t c = 0; c < promptLength && c < p.width; ++c)
            p.at(c, p.row) = {static_cast<unsigned char>(p.prompt[static_cast<size_t>(c)]), Normal};
        // One blank separates the prompt from the input: a prompt of two characters puts the
        // cursor in column 3, counted from 0.
        p.column = promptLength + 1;
        clamp(p, true);
    } else if (second == '>' && (first == '8' || first == '9' || first == 'c' || first == 'C' || first == 'h' ||
                                 first == 'H')) {
        // A line that still names another page's prompt is re-addressed to this page.
        if (!p.prompt.empty())
            p.at(0, p.row).character = static_cast<unsigned char>(p.prompt[0]);
        p.column = promptLength + 1;
        clamp(p, true);
    }
    changed();
}

void ConsoleWindowModel::PrintLines(int32_t page, const std::string& text)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (Page* p = pageLocked(page < 0 ? current_ : page))
        printLocked(*p, text);
}

void ConsoleWindowModel::WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width)
{
    std::lock_guard<std::mutex> lock(lock_);
    Page* p = pageLocked(current_);
    // A run that starts outside the page is dropped whole, not shifted to its edge.
    if (!p || row < 0 || row >= p->height || column < 0 || column >= p->width)
        return;
    const int32_t limit = std::min(MaxCellRun, p->width - column);
    uint16_t attribute = Normal;
    int32_t count = 0;
    for (const Piece& piece : splitText(text)) {
        if (piece.kind == Piece::Foreground) {
            // Each escape replaces its own half of the attribute and keeps the other.
            attribute = static_cast<uint16_t>((attribute & 0xF0) | ColourAttribute[piece.value]);
        } else if (piece.kind == Piece::Background) {
            // Here a background escape really colours the cells, whereas in printed lines it shows
            // as a character. Index 4 maps to 1, so with foreground 7 the attribute becomes 0x17.
            attribute = static_cast<uint16_t>((ColourAttribute[piece.value] << 4) | (attribute & 0x0F));
        } else {
            if (count >= limit)
                break;
            p->at(column + count++, row) = {piece.value, attribute};
        }
    }
    // The width pads but does not cut: 4 characters with width 10 get 6 blanks in the last colours
    // set, while 12 characters stay 12 if the row has room. A width of -1 adds nothing.
    if (width >= 0)
        for (; count < std::min(width, limit); ++count)
            p->at(column + count, row) = {' ', attribute};
    changed();
}

void ConsoleWindowModel::ClearPage(int32_t page)
{
    std::lock_guard<std::mutex> lock(lock_);
    Page* p = pageLocked(page);
    // Unlike in PrintLines, -1 does not stand for the current page here; it clears nothing.
    if (!p)
        return;
    // Ended first, or the saved colours would later be put back over the cleared cells.
    if (selection_.page == page)
        endSelectionLocked();
    // The ring's start can stay where it is, as all rows are now alike.
    std::fill(p->cells.begin(), p->cells.end(), Blank);
    p->column = 0;
    p->row = 0;
    p->viewTop = 0;
    writePromptLocked(*p);
    changed();
}

void ConsoleWindowModel::SetCaret(int32_t column, int32_t row)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (Page* p = pageLocked(current_)) {
        p->column = column;
        p->row = row;
        // A position outside the page is moved to its nearest edge; the contents do not scroll.
        clamp(*p, false);
        changed();
    }
}

// ---------------------------------------------------------------------------
// Keys

void ConsoleWindowModel::OnKey(int32_t virtualKey, bool down, uint32_t character)
{
    // Releases go through here too, because the modifier state depends on them; what follows is
    // for presses alone.
    const bool consumed = handleConsoleKey(virtualKey, down);
    if (!down)
        return;
    int32_t page;
    bool ctrl;
    {
        std::lock_guard<std::mutex> lock(lock_);
        page = current_;
        ctrl = ctrl_;
    }
    // The window still sees the character of a consumed key, but its answer is ignored and nothing
    // is typed. Return thus runs the row without leaving a character in it.
    if (consumed) {
        if (character != 0)
            window_.HandleChar(page, character);
        return;
    }
    // With Control held no character reaches the row or HandleChar; C and V are the two keys that
    // act.
    if (ctrl) {
        if (virtualKey == KeyC)
            CopySelection();
        else if (virtualKey == KeyV)
            PasteClipboard();
        return;
    }
    if (character == 0 || window_.HandleChar(page, character))
        return;
    // The current page is looked up anew, since HandleChar ran without the lock and the page may
    // have changed.
    std::lock_guard<std::mutex> lock(lock_);
    if (Page* p = pageLocked(current_))
        putCharLocked(*p, character);
}

bool ConsoleWindowModel::handleConsoleKey(int32_t key, bool down)
{
    // F1 shows page 0 and F6 page 5. These keys come before the window's own handling, and their
    // releases are consumed as well.
    if (key >= KeyF1 && key <= KeyF6) {
        if (down)
            ShowPage(key - KeyF1);
        return true;
    }
    const int32_t page = GetCurrentPage();
    // The window is asked before the editor: a key it takes does not reach tableKeyLocked, so a
    // modifier taken here would not change the editor's state either.
    if (window_.HandleKey(page, key, down))
        return true;
    bool execute = false;
    bool consumed;
    {
        std::lock_guard<std::mutex> lock(lock_);
        Page* p = pageLocked(current_);
        if (!p)
            return false;
        consumed = tableKeyLocked(*p, key, down, execute);
    }
    // The table only sets a flag for Return, because executeRow takes the lock itself and runs the
    // line without it.
    if (execute)
        executeRow();
    if (consumed)
        return true;
    // Reached by keys the table does not know. Their text replaces the cursor's whole row, and the
    // cursor stays in place.
    const std::string text = window_.GetKeyText(page, key, down);
    if (text.empty())
        return false;
    std::lock_guard<std::mutex> lock(lock_);
    if (Page* p = pageLocked(current_))
        writeRowLocked(*p, text);
    return true;
}

bool ConsoleWindowModel::tableKeyLocked(Page& p, int32_t key, bool down, bool& execute)
{
    // Modifiers are recorded on press and release. False from the default case passes the key on
    // to the window's key texts.
    switch (key) {
    case KeyShift:
    case KeyLeftShift:
    case KeyRightShift: shift_ = down; return true;
    case KeyControl: ctrl_ = down; return true;
    case KeyAlt: alt_ = down; return true;
    case KeyBackspace: case KeyReturn: case KeyPause: case KeyPageUp: case KeyPageDown: case KeyEnd:
    case KeyHome: case KeyLeft: case KeyUp: case KeyRight: case KeyDown: case KeyPrint: case KeyInsert:
    case KeyDelete: break;
    default: return false;
    }
    // A release of an editing key is consumed, so it neither acts twice nor asks for a key text.
    if (!down)
        return true;
    const bool moves = key == KeyLeft || key == KeyUp || key == KeyRight || key == KeyDown;
    // Run before the cursor moves, so that a new selection is anchored where the cursor stood.
    // Shift+Right from column 5 anchors at 5, and the update after the move extends it to 6.
    if (moves && selection_.mode == SelectNone)
        updateSelectionLocked(false);
    switch (key) {
    case KeyBackspace:
        // Backspace stops at the row's start; it does not join rows.
        if (p.column == 0)
            break;
        for (int32_t c = p.column - 1; c < p.width - 1; ++c)
            p.at(c, p.row) = p.at(c + 1, p.row);
        p.at(p.width - 1, p.row) = Blank;
        --p.column;
        clamp(p, false);
        break;
    case KeyReturn:
        if (!shift_) {
            execute = true;
            break;
        }
        // Shift+Return opens a blank row at the cursor; the cursor stays with its text.
        for (int32_t r = p.height - 1; r > p.row; --r)
            for (int32_t c = 0; c < p.width; ++c)
                p.at(c, r) = p.at(c, r - 1);
        for (int32_t c = 0; c < p.width; ++c)
            p.at(c, p.row) = Blank;
        ++p.row;
        writePromptLocked(p);
        clamp(p, true);
        break;
    case KeyPageUp:
        // The cursor moves by two rows less than the window, 23 of 25, and the view follows it.
        p.row -= p.windowHeight - 2;
        clamp(p, false);
        break;
    case KeyPageDown:
        p.row += p.windowHeight - 2;
        clamp(p, false);
        break;
    case KeyEnd: {
        const int32_t last = lastNonBlank(p, p.row);
        // End alternates between the page's edge and the end of the text. With text ending in
        // column 20 of 80, the cursor goes from 5 to 79, then to 20, then to 79 again.
        p.column = p.column == p.width - 1 || p.column > last ? last : p.width - 1;
        break;
    }
    case KeyHome: {
        const int32_t first = firstNonBlank(p, p.row);
        // Home alternates in the same way: with text starting in column 4, the cursor goes from 10
        // to 0 and then to 4.
        p.column = p.column == 0 || p.column < first ? first : 0;
        break;
    }
    case KeyLeft:
        // From column 0 the cursor goes to the last character of the row above. On the top row it
        // goes to the end of that same row.
        if (--p.column < 0) {
            p.row = std::max(0, p.row - 1);
            p.column = lastNonBlank(p, p.row);
        }
        break;
    case KeyUp: p.row = std::max(0, p.row - 1); break;
    case KeyRight: advanceLocked(p); break;
    case KeyDown: p.row = std::min(p.height - 1, p.row + 1); break;
    case KeyInsert: p.insert = !p.insert; break;
    case KeyDelete:
        // With Shift the whole row goes and the rows below move up, leaving a blank one at the end
        // of the page. Without it, one character goes and the rest of the row closes the gap.
        if (shift_) {
            for (int32_t r = p.row; r < p.height - 1; ++r)
                for (int32_t c = 0; c < p.width; ++c)
                    p.at(c, r) = p.at(c, r + 1);
            for (int32_t c = 0; c < p.width; ++c)
                p.at(c, p.height - 1) = Blank;
        } else {
            for (int32_t c = p.column; c < p.width - 1; ++c)
                p.at(c, p.row) = p.at(c + 1, p.row);
            p.at(p.width - 1, p.row) = Blank;
        }
        break;
    default: break;  // Pause and Print: consumed, no action
    }
    // Extends the selection to the new cursor position, or ends it when the key that held it is no
    // longer down.
    if (moves && selection_.mode != SelectNone)
        updateSelectionLocked(false);
    followCursor(p);
    changed();
    return true;
}

void ConsoleWindowModel::executeRow()
{
    int32_t page;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(lock_);
        Page* p = pageLocked(current_);
        if (!p)
            return;
        page = current_;
        // The row is taken as it stands on the screen, so the window receives the prompt along
        // with the command.
        const std::string row = readRowLocked(*p, p->row);
        const std::string trimmed = trimBlanks(row);
        text = trimmed.empty() ? row : trimmed;  // a blank row goes whole: a line without words
        p->column = 0;
        // The cursor leaves the row before the command runs, so anything the command prints
        // meanwhile lands below the line and does not overwrite it.
        ++p->row;
        clamp(*p, true);
        changed();
    }
    ConsoleLines lines;
    // Runs unlocked, so other threads can print and take frames while the command works.
    if (!text.empty())
        lines = window_.ExecuteLine(page, text);
    // The output lands on the page where Return was pressed.
    std::lock_guard<std::mutex> lock(lock_);
    Page* p = pageLocked(page);
    if (!p)
        return;
    // Starts at the cursor as it is now, which prints during the command may have moved down. Each
    // answer line fills one row and is cut at the page's width.
    for (const std::string& line : lines) {
        writeRowLocked(*p, line);
        ++p->row;
        clamp(*p, true);
    }
    writePromptLocked(*p);
    clamp(*p, false);
    changed();
}

void ConsoleWindowModel::putCharLocked(Page& p, uint32_t character)
{
    // Insert mode pushes the rest of the row right while the cursor is left of the last character;
    // what passes the last column is lost.
    if (p.insert && p.column < lastNonBlank(p, p.row))
        for (int32_t c = p.width - 1; c > p.column; --c)
            p.at(c, p.row) = p.at(c - 1, p.row);
    p.at(p.column, p.row) = {character, Normal};
    advanceLocked(p);
    followCursor(p);
    changed();
}

void ConsoleWindowModel::advanceLocked(Page& p)
{
    if (++p.column >= p.width) {
        // Typing past the edge goes on at the first character of the next row. On the page's last
        // row the cursor returns to that row's own start, and the page does not scroll.
        p.row = std::min(p.row + 1, p.height - 1);
        p.column = firstNonBlank(p, p.row);
    }
}

// ---------------------------------------------------------------------------
// Mouse, selection, copy and paste

void ConsoleWindowModel::OnMouse(bool leftButton, int32_t column, int32_t windowRow, bool alt)
{
    std::lock_guard<std::mutex> lock(lock_);
    Page* p = pageLocked(current_);
    if (!p)
        return;
    alt_ = alt;
    if (leftButton != mouseDown_) {
        // On a press this ends a mouse selection left from before, as the button still counts as
        // up. On a release the button still counts as down, so with Alt unchanged the selection
        // stays visible for copying.
        updateSelectionLocked(true);  // still sees the old button state
        mouseDown_ = leftButton;
    }
    if (leftButton) {
        p->column = column;
        // Reports count rows from the top of the window: window row 3 with viewTop 16 is page row
        // 19.
        p->row = p->viewTop + windowRow;
        clamp(*p, false);
        updateSelectionLocked(true);
    }
    changed();
}

void ConsoleWindowModel::updateSelectionLocked(bool mouse)
{
    Page* p = pageLocked(current_);
    if (!p)
        return;
    const int32_t mode = selection_.mode;
    const bool m = mouseDown_;
    // A mode goes on while its button or key is held, or starts when there is none. It does not
    // change directly into another: pressing Alt during a stream drag first ends the selection.
    int32_t next;
    if (m && !alt_ && (mode == SelectNone || mode == SelectMouseStream))
        next = SelectMouseStream;
    else if (shift_ && (mode == SelectNone || mode == SelectKeyboardStream))
        next = SelectKeyboardStream;
    else if (m && alt_ && (mode == SelectNone || mode == SelectMouseBlock))
        next = SelectMouseBlock;
    else if (m && !alt_)
        next = SelectNone;
    else if (alt_ && (mode == SelectNone || mode == SelectKeyboardBlock) && !mouse)
        next = SelectKeyboardBlock;
    else
        next = SelectNone;

    if (next == mode && next != SelectNone) {
        selection_.endColumn = p->column;
        selection_.endRow = p->row;
        drawSelectionLocked(*p);
    } else if (mode == SelectNone && next != SelectNone) {
        selection_.mode = next;
        selection_.page = current_;
        selection_.anchorColumn = selection_.endColumn = p->column;
        selection_.anchorRow = selection_.endRow = p->row;
        // The colours of the whole page are kept, since any cell may join or leave the selection
        // while it is dragged.
        selection_.saved.resize(p->cells.size());
        for (size_t i = 0; i < p->cells.size(); ++i)
            selection_.saved[i] = p->cells[i].attribute;
        drawSelectionLocked(*p);
    } else if (mode != SelectNone && next == SelectNone) {
        endSelectionLocked();
    }
}

void ConsoleWindowModel::endSelectionLocked()
{
    if (selection_.mode == SelectNone)
        return;
    Page* p = pageLocked(selection_.page);
    // A count that no longer matches means the page was rebuilt, and the saved colours would land
    // on the wrong cells.
    if (p && selection_.saved.size() == p->cells.size())
        for (size_t i = 0; i < p->cells.size(); ++i)
            p->cells[i].attribute = selection_.saved[i];
    selection_ = Selection{};
    changed();
}

bool ConsoleWindowModel::selectedLocked(int32_t column, int32_t row) const
{
    const Selection& s = selection_;
    if (s.mode == SelectKeyboardBlock || s.mode == SelectMouseBlock)
        return column >= std::min(s.anchorColumn, s.endColumn) && column <= std::max(s.anchorColumn, s.endColumn) &&
               row >= std::min(s.anchorRow, s.endRow) && row <= std::max(s.anchorRow, s.endRow);
    // Stream: reading order from the earlier corner to the later one.
    const bool anchorFirst = s.anchorRow < s.endRow || (s.anchorRow == s.endRow && s.anchorColumn <= s.endColumn);
    // Both corners belong to the selection. From row 2, column 70 to row 4, column 5 it takes row
    // 2 from 70 on, all of row 3, and row 4 up to 5, whichever corner was the anchor.
    const int32_t r1 = anchorFirst ? s.anchorRow : s.endRow, c1 = anchorFirst ? s.anchorColumn : s.endColumn;
    const int32_t r2 = anchorFirst ? s.endRow : s.anchorRow, c2 = anchorFirst ? s.endColumn : s.anchorColumn;
    if (row < r1 || row > r2)
        return false;
    if (row == r1 && column < c1)
        return false;
    if (row == r2 && column > c2)
        return false;
    return true;
}

void ConsoleWindowModel::drawSelectionLocked(Page& p)
{
    for (int32_t r = 0; r < p.height; ++r)
        for (int32_t c = 0; c < p.width; ++c) {
            // Each cell is computed from its saved colour, not from the one on screen, so cells
            // that drop out get theirs back and repeated draws do not invert twice. A selected
            // 0x07 shows as 0x8F.
            const uint16_t a = selection_.saved[p.index(c, r)];  // saved as stored
            // Both intensity bits inverted.
            p.at(c, r).attribute = selectedLocked(c, r) ? static_cast<uint16_t>((a & 0x77) | (~a & 0x88)) : a;
        }
    changed();
}

void ConsoleWindowModel::CopySelection()
{
    std::lock_guard<std::mutex> lock(lock_);
    Page* p = pageLocked(current_);
    if (!p)
        return;
    std::string text;
    // Without a selection the cursor's row is copied, prompt included and outer blanks removed.
    if (selection_.mode == SelectNone) {
        text = trimBlanks(readRowLocked(*p, p->row));
        if (text.empty())
            return;  // the clipboard keeps what it had
    } else {
        // Stream or block, the selected cells row by row (trailing blanks kept).
        const Selection& s = selection_;
        const int32_t r1 = std::min(s.anchorRow, s.endRow), r2 = std::max(s.anchorRow, s.endRow);
        for (int32_t r = r1; r <= r2; ++r) {
            if (r > r1)
                text += '\n';
            for (int32_t c = 0; c < p->width; ++c)
                if (selectedLocked(c, r))
                    AppendUtf8(text, p->at(c, r).character);
        }
    }
    clipboard_ = text;
    // Counted even when the text is the same as before, so that a reader of frames can tell a new
    // copy from an old one.
    ++copyCount_;
    changed();
}

void ConsoleWindowModel::PasteClipboard()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (Page* p = pageLocked(current_); p && !clipboard_.empty())
        pasteLocked(*p, clipboard_);
}

void ConsoleWindowModel::PasteText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Text from outside goes straight into the page and leaves the model's clipboard as it was.
    if (Page* p = pageLocked(current_))
        pasteLocked(*p, text);
}

void ConsoleWindowModel::pasteLocked(Page& p, const std::string& text)
{
    // Every pasted row starts in this column, so a block pasted at column 3 stays aligned under
    // its first row.
    const int32_t pasteColumn = p.column;
    const auto nextRow = [&] {
        p.column = pasteColumn;
        if (++p.row >= p.height)
            clamp(p, true);
    };
    for (const Piece& piece : splitText(text)) {
        // Colour escapes in the text are skipped, and pasted cells take the normal colour.
        if (piece.kind != Piece::Character)
            continue;
        const uint32_t c = piece.value;
        // Dropped so that a CR LF pair moves down one row, not two.
        if (c == '\r')
            continue;
        // A newline moves the cursor and runs nothing; pasted commands wait for Return.
        if (c == '\n') {
            nextRow();
        } else if (c == '\t') {
            // A tab skips three columns and leaves the cells under it unchanged, stopping at the
            // last column.
            p.column = std::min(p.column + 3, p.width - 1);
        } else {
            // Pasting overwrites in insert mode too.
            p.at(p.column, p.row) = {c, Normal};
            if (++p.column >= p.width)
                nextRow();
        }
    }
    clamp(p, false);
    changed();
}

// ---------------------------------------------------------------------------
// Reading

uint64_t ConsoleWindowModel::GetVersion() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return version_;
}

void ConsoleWindowModel::GetFrame(ConsoleFrame& frame, int32_t columns, int32_t rows) const
{
    std::lock_guard<std::mutex> lock(lock_);
    frame.columns = columns;
    frame.rows = rows;
    // Cells outside the page stay blank, as around a fixed page smaller than the terminal. The
    // size is the caller's and may differ from the page's during a resize, so the copy below is
    // bounded by both.
    frame.cells.assign(static_cast<size_t>(columns) * rows, Blank);
    frame.copyCount = copyCount_;
    frame.clipboard = clipboard_;
    const Page* p = pageLocked(current_);
    if (!p) {
        // Without a page the title and the cursor position keep what the caller's frame held
        // before.
        frame.cursorVisible = false;
        return;
    }
    for (int32_t r = 0; r < rows && p->viewTop + r < p->height; ++r)
        for (int32_t c = 0; c < columns && c < p->width; ++c)
            frame.cells[static_cast<size_t>(r) * columns + c] = p->at(c, p->viewTop + r);
    frame.cursorColumn = p->column;
    // Relative to the view: page row 40 with viewTop 16 is frame row 24. The cursor is hidden when
    // a smaller frame does not reach it.
    frame.cursorRow = p->row - p->viewTop;
    frame.cursorVisible = frame.cursorRow >= 0 && frame.cursorRow < rows && frame.cursorColumn < columns;
    frame.insertMode = p->insert;
    frame.title = p->title;
}

std::string ConsoleWindowModel::ReadRow(int32_t page, int32_t row) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const Page* p = pageLocked(page);
    return p ? readRowLocked(*p, row) : std::string();
}

ConsoleCell ConsoleWindowModel::GetCell(int32_t page, int32_t column, int32_t row) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const Page* p = pageLocked(page);
    if (!p || column < 0 || column >= p->width || row < 0 || row >= p->height)
        return Blank;
    // Rows count from the top of the scroll-back, and a selected cell answers with its highlighted
    // colours.
    return p->at(column, row);
}

void ConsoleWindowModel::GetCursor(int32_t page, int32_t& column, int32_t& row) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const Page* p = pageLocked(page);
    // An unknown page answers 0, 0, the same as a cursor in the top left corner.
    column = p ? p->column : 0;
    row = p ? p->row : 0;
}

void ConsoleWindowModel::GetPageSize(int32_t page, int32_t& columns, int32_t& rows) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const Page* p = pageLocked(page);
    // The full page with its scroll-back, not the visible part that GetWindowRect reports.
    columns = p ? p->width : 0;
    rows = p ? p->height : 0;
}

bool ConsoleWindowModel::IsInsertMode(int32_t page) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const Page* p = pageLocked(page);
    return p && p->insert;
}

int32_t ConsoleWindowModel::GetSelectionMode() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return selection_.mode;
}

std::string ConsoleWindowModel::GetClipboard() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return clipboard_;
}
