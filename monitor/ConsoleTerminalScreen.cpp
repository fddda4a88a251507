/*
 * Shows the console window in a text terminal: keys, mouse and pasted text go into a window model,
 * and the model's cells come back out as escape sequences. Open() creates the model and starts two
 * threads. One decodes input and calls the model; the other polls the model's version, takes a
 * frame and writes what differs from the last one. Printing merely changes the model, so it does
 * not wait for the terminal. A new size passes from the input thread to the render thread through
 * columns_, rows_ and resized_, and closing_ ends both loops.
 */
#include "monitor/ConsoleTerminalScreen.h"

#include <cstdio>

#include "core/Log.h"
#include "monitor/ConsoleWin32.h"
#include "platform/TerminalInput.h"

namespace {

using zarn::platform::TerminalEvent;
namespace TerminalKey = zarn::platform::TerminalKey;

// Taken from the steady clock, so setting the system time does not disturb the decoder's
// deadlines. The value is good for differences, not as a time of day.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Cell colour bits (1 blue, 2 green, 4 red, 8 intensity) to the ANSI colour index.
int32_t ansiIndex(int32_t bits)
{
    // Red and blue change places, while green and intensity have the same bit in both. Blue 1
    // becomes 4, and bright red 12 becomes 9.
    return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0) | (bits & 8);
}

// The low four bits are the foreground, the next four the background. For $1E the foreground 14
// maps to 11 and gives 93, the background 1 maps to 4 and gives 44. The leading 0 clears whatever
// was set before.
void appendSgr(std::string& out, uint16_t attribute)
{
    const int32_t fg = ansiIndex(attribute & 0x0F);
    const int32_t bg = ansiIndex((attribute >> 4) & 0x0F);
    char text[48];
    snprintf(text, sizeof text, "\x1b[0;%d;%dm", fg < 8 ? 30 + fg : 90 + fg - 8, bg < 8 ? 40 + bg : 100 + bg - 8);
    out += text;
}

// Cells are counted from 0, the terminal counts from 1.
void appendPosition(std::string& out, int32_t row, int32_t column)
{
    char text[32];
    snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
    out += text;
}

void appendCharacter(std::string& out, uint32_t c)
{
    // Replaced and not dropped, because DrawFrame() counts on the cursor moving on after every
    // cell.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF)
        c = '?';  // nothing the terminal would act on
    AppendUtf8(out, c);
}

// Encodes the clipboard text for its escape sequence, where raw control bytes could end the
// sequence early. Three bytes give four digits and a rest is padded with '=': "A" becomes "QQ==".
std::string base64(const std::string& data)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as a sum because data.size() - 2 would wrap to a huge number for texts shorter than
    // two bytes.
    for (; i + 2 < data.size(); i += 3) {
        // The cast to uint8_t keeps a negative char from spreading its sign bits over the
        // neighbouring digits.
        const uint32_t v = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8) |
                           static_cast<uint8_t>(data[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == data.size()) {
        const uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        const uint32_t v = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

// A title without control characters (it goes inside an OSC sequence).
std::string cleanTitle(const std::string& title)
{
    std::string out;
    // A BEL in the title would end the sequence early and leave the rest as text on the screen.
    // Bytes from $80 up pass, so UTF-8 stays whole.
    for (char c : title)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

}  // namespace

ConsoleTerminalScreen::ConsoleTerminalScreen(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {}

ConsoleTerminalScreen::~ConsoleTerminalScreen()
{
    Close();
}

// Returns false when already open or when the descriptors are not a terminal. Model and size must
// be set before the threads start, since both threads use model_ without a null test.
bool ConsoleTerminalScreen::Open(ConsoleWin32& window)
{
    if (opened_.load() || !zarn::platform::TerminalPosix::IsTerminal(inputFd_, outputFd_))
        return false;
    if (!terminal_.Open(inputFd_, outputFd_))
        return false;
    window_ = &window;
    int32_t columns, rows;
    terminal_.GetSize(columns, rows);
    columns_.store(columns);
    rows_.store(rows);
    model_ = std::make_unique<ConsoleWindowModel>(window);
    model_->Create(columns, rows);
    opened_.store(true);
    openedAt_ = std::chrono::steady_clock::now();
    renderer_ = std::thread([this] { render(); });
    input_ = std::thread([this] { readInput(); });
    return true;
}

// The exchange lets just the first caller through, and it sets closing_ before the reader is
// interrupted, so the loops find it set when they look.
void ConsoleTerminalScreen::Close()
{
    if (!opened_.load() || closing_.exchange(true))
        return;
    terminal_.Interrupt();
    // The input thread can reach this through the window's close handling, and a thread must not
    // join itself.
    if (input_.joinable() && input_.get_id() != std::this_thread::get_id())
        input_.join();
    if (renderer_.joinable())
        renderer_.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - openedAt_).count();
    LogFormat("CON", "Console window: %llu frames in %.1f s (%.1f per second), %llu bytes\n",
              static_cast<unsigned long long>(frames_.load()), seconds,
              seconds > 0 ? static_cast<double>(frames_.load()) / seconds : 0.0,
              static_cast<unsigned long long>(bytes_.load()));
    terminal_.Close();
}

void ConsoleTerminalScreen::ShowPage(int32_t page)
{
    if (model_)
        model_->ShowPage(page);
}

int32_t ConsoleTerminalScreen::GetCurrentPage() const
{
    return model_ ? model_->GetCurrentPage() : 0;
}

void ConsoleTerminalScreen::PrintLines(int32_t page, const std::string& text, bool)
{
    // Only cells change: the render thread alone waits for the terminal.
    if (model_ && !closing_.load())
        model_->PrintLines(page, text);
}

void ConsoleTerminalScreen::WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width)
{
    if (model_)
        model_->WriteCells(text, column, row, width);
}

void ConsoleTerminalScreen::ClearPage(int32_t page)
{
    if (model_)
        model_->ClearPage(page);
}

void ConsoleTerminalScreen::SetCaret(int32_t column, int32_t row)
{
    if (model_)
        model_->SetCaret(column, row);
}

bool ConsoleTerminalScreen::GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right,
                                          int32_t& bottom) const
{
    return model_ && model_->GetWindowRect(page, left, top, right, bottom);
}

// ---------------------------------------------------------------------------
// Input

void ConsoleTerminalScreen::readInput()
{
    using zarn::platform::TerminalPosix;
    zarn::platform::TerminalInputDecoder decoder;
    std::string bytes;
    while (!closing_.load()) {
        bytes.clear();
        // The decoder may hold the start of an unfinished sequence, so the read waits no longer
        // than its deadline. A negative value means that nothing is due, and the read waits
        // without limit.
        const int64_t wait = decoder.MillisecondsToDeadline(nowMs());
        const TerminalPosix::ReadResult result = terminal_.Read(bytes, wait < 0 ? -1 : static_cast<int32_t>(wait));
        switch (result) {
        case TerminalPosix::ReadResult::Data:
            for (const TerminalEvent& event : decoder.Feed(bytes, nowMs()))
                dispatch(event);
            break;
        case TerminalPosix::ReadResult::Timeout:
            for (const TerminalEvent& event : decoder.Expire(nowMs()))
                dispatch(event);
            break;
        case TerminalPosix::ReadResult::Resized: {
            int32_t columns, rows;
            terminal_.GetSize(columns, rows);
            columns_.store(columns);
            rows_.store(rows);
            // Set after the new size is stored, so a render thread that sees the flag also finds
            // the new columns and rows.
            resized_.store(true);
            model_->Resize(columns, rows);
            break;
        }
        case TerminalPosix::ReadResult::HangUp:
            // The terminal is gone: the window is being closed.
            window_->OnClose();
            return;
        case TerminalPosix::ReadResult::Interrupted:
        case TerminalPosix::ReadResult::Failed: return;
        }
    }
}

// Turns one terminal event into the presses and releases a window would get.
void ConsoleTerminalScreen::dispatch(const TerminalEvent& event)
{
    ConsoleWindowModel& model = *model_;
    if (event.kind == TerminalEvent::Kind::Paste) {
        model.PasteText(event.text);
        return;
    }
    if (event.kind == TerminalEvent::Kind::Mouse) {
        // Lets through button 0 and movement with no button held, which arrives as button 3. Other
        // buttons are ignored.
        if (event.button == 0 || (event.motion && event.button == 3 && !event.pressed))
            model.OnMouse(event.button == 0 && event.pressed, event.column, event.row, event.alt);
        return;
    }
    int32_t key = event.key;
    bool shift = event.shift;
    // Second forms of keys that terminals keep for themselves.
    if (event.alt && event.character >= '1' && event.character <= '6') {
        // Alt with 1 to 6 stands for F1 to F6, which relies on consecutive key codes: '3' gives F1
        // + 2.
        const int32_t page = TerminalKey::F1 + static_cast<int32_t>(event.character - '1');
        model.OnKey(page, true, 0);
        model.OnKey(page, false, 0);
        return;
    }
    bool alt = event.alt;
    // Alt+Return is passed on as Shift+Return, so the model sees no Alt at all.
    if (alt && key == TerminalKey::Return) {
        alt = false;
        shift = true;
    }
    // Characters go with plain and shifted keys only; control codes type nothing.
    uint32_t character = event.character;
    if (event.ctrl || alt || character < 0x20 || character == 0x7F)
        character = 0;
    // Modifiers go down before the key and come up after it in reverse order, so the model sees
    // them held during the key and none stays down.
    if (shift)
        model.OnKey(TerminalKey::Shift, true, 0);
    if (event.ctrl)
        model.OnKey(TerminalKey::Control, true, 0);
    if (alt)
        model.OnKey(TerminalKey::Alt, true, 0);
    if (key != 0 || character != 0) {
        model.OnKey(key, true, character);
        model.OnKey(key, false, 0);  // terminals send no release
    }
    if (alt)
        model.OnKey(TerminalKey::Alt, false, 0);
    if (event.ctrl)
        model.OnKey(TerminalKey::Control, false, 0);
    if (shift)
        model.OnKey(TerminalKey::Shift, false, 0);
}

// ---------------------------------------------------------------------------
// Drawing

std::string ConsoleTerminalScreen::DrawFrame(const ConsoleFrame& frame, const ConsoleFrame* shown, bool full)
{
    // Without an earlier frame everything is drawn. The comparisons below rely on this, as they
    // read shown whenever full is false.
    if (!shown || shown->columns != frame.columns || shown->rows != frame.rows)
        full = true;
    std::string out;
    if (full)
        out += "\x1b[0m\x1b[2J";
    // -1 matches no 16-bit attribute and no position, so the first cell drawn sends both its
    // colours and its place.
    int32_t attribute = -1;
    int32_t atRow = -1, atColumn = -1;
    for (int32_t r = 0; r < frame.rows; ++r)
        for (int32_t c = 0; c < frame.columns; ++c) {
            const size_t i = static_cast<size_t>(r) * frame.columns + c;
            const ConsoleCell& cell = frame.cells[i];
            if (!full && shown->cells[i] == cell)
                continue;
            // Neighbouring cells need one position between them: changes in columns 5, 6 and 9
            // send a position for 5 and for 9.
            if (atRow != r || atColumn != c)
                appendPosition(out, r, c);
            if (cell.attribute != attribute) {
                appendSgr(out, cell.attribute);
                attribute = cell.attribute;
            }
            appendCharacter(out, cell.character);
            atRow = r;
            // The last column leaves the terminal's cursor waiting to wrap: place anew.
            atColumn = c + 1 < frame.columns ? c + 1 : -1;
        }
    if (full || frame.title != shown->title)
        out += "\x1b]2;" + cleanTitle(frame.title) + "\x07";
    // Compares the count and not the text, so copying the same text again is sent again. A full
    // redraw leaves the clipboard alone.
    if (!full && frame.copyCount != shown->copyCount)
        out += "\x1b]52;c;" + base64(frame.clipboard) + "\x07";
    const bool cursorMoved = full || frame.cursorColumn != shown->cursorColumn ||
                             frame.cursorRow != shown->cursorRow || frame.cursorVisible != shown->cursorVisible ||
                             frame.insertMode != shown->insertMode;
    if (out.empty() && !cursorMoved)
        return out;
    // The cursor is hidden while cells are drawn, so it does not flicker across the screen, and is
    // shown again below if the frame wants it.
    std::string text = "\x1b[?25l" + out;
    if (attribute != -1)
        text += "\x1b[0m";
    // Cursor shape: 6 is a steady bar for insert mode, 2 a steady block.
    text += frame.insertMode ? "\x1b[6 q" : "\x1b[2 q";
    if (frame.cursorVisible) {
        appendPosition(text, frame.cursorRow, frame.cursorColumn);
        text += "\x1b[?25h";
    }
    return text;
}

void ConsoleTerminalScreen::render()
{
    using Clock = std::chrono::steady_clock;
    const auto framePeriod = std::chrono::microseconds(1000000 / MaxFramesPerSecond);
    ConsoleFrame frame, shown;
    bool haveShown = false;
    bool full = true;
    uint64_t seen = model_->GetVersion() - 1;  // draw the first frame at once
    Clock::time_point next = Clock::now();
    while (!closing_.load()) {
        // At most MaxFramesPerSecond, polled: whoever prints only counts a change,
        // so the emulation thread never pays for waking this one.
        std::this_thread::sleep_until(next);
        next = Clock::now() + framePeriod;
        if (model_->GetVersion() == seen && !resized_.load())
            continue;
        // The flag is cleared before the size is read, so a resize that arrives in between sets it
        // again and is drawn in the next round.
        if (resized_.exchange(false))
            full = true;
        // Read before the frame is taken: a change in between then makes the versions differ and
        // is drawn next time. Read afterwards, it could be missed.
        seen = model_->GetVersion();
        model_->GetFrame(frame, columns_.load(), rows_.load());
        const std::string text = DrawFrame(frame, haveShown ? &shown : nullptr, full);
        // A full redraw is never empty, so this does not lose a pending one.
        if (text.empty())
            continue;
        const bool written = terminal_.Write(text, &closing_);
        frames_.fetch_add(1, std::memory_order_relaxed);
        bytes_.fetch_add(text.size(), std::memory_order_relaxed);
        // A frame cut short leaves the screen unknown: the next one draws it all.
        full = !written;
        shown = frame;
        haveShown = true;
    }
}
