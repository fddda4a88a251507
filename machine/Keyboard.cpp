/*
 * Holds the key matrix as eight atomic row bytes and derives from it which lines are low, given
 * the lines driven from outside. Direct key calls and the typing queue both end in applyKey, which
 * changes the matrix, flags it for the recorder and tells the listeners. The queue is filled under
 * queueLock_, and step plays it one event at a time, with delays counted in calls of step.
 * Snapshots, keyframes and replayed entries go through setState instead, which raises no events.
 */
#include "machine/Keyboard.h"

#include <stdexcept>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/InputRecording.h"

namespace {

constexpr uint32_t ChunkTag = MakeChunkTag("KYBD");
constexpr uint32_t ChunkPayload = 48;  // two levels, eight rows, the end marker

// Column n down, row i across, as the C64's keyboard schematic lists them; stored
// as column x 8 + (7 - row).
constexpr const char* KeyNames[64] = {
    "CRSR Down", "F5", "F3", "F1", "F7", "CRSR Right", "RETURN", "DELETE",   // column 0
    "Left Shift", "E", "S", "Z", "4", "A", "W", "3",                        // column 1
    "X", "T", "F", "C", "6", "D", "R", "5",                                 // column 2
    "V", "U", "H", "B", "8", "G", "Y", "7",                                 // column 3
    "N", "O", "K", "M", "0", "J", "I", "9",                                 // column 4
    ",", "@", ":", ".", "-", "L", "P", "+",                                 // column 5
    "/", "^", "=", "Right Shift", "HOME", ";", "*", "\xC2\xA3",             // column 6
    "STOP", "Q", "C=", "SPACE", "2", "CTRL", "<-", "1",                     // column 7
};

}  // namespace

Keyboard::Keyboard(SystemTrace* trace, PlaybackRecorder* recorder, InfoDispatcher& info)
    : NativeDevice("Keyboard", 0, 0, DeviceId, trace), recorder_(recorder), info_(info)
{
}

const char* Keyboard::keyName(int32_t row, int32_t column)
{
    // Row 1, column 7 gives 7 x 8 + (7 - 1) = 62, the "<-" key. The masks keep any argument inside
    // the table.
    return KeyNames[(column & 7) * 8 + (7 - (row & 7))];
}

// ---- Matrix ----

void Keyboard::pressKey(uint32_t code) { applyKey(code, true); }

void Keyboard::releaseKey(uint32_t code) { applyKey(code, false); }

// The low byte of a code selects columns and bits 8-15 select rows; every crossing of the two is
// changed. 0x0280 is row 1, column 7. Unlike the joystick, a key that is already down is still
// flagged and reported.
void Keyboard::applyKey(uint32_t code, bool press)
{
    changed_.store(true, std::memory_order_relaxed);
    const uint32_t columns = code & 0xFF;
    for (int32_t row = 0; row < 8; ++row) {
        if (!(code & (0x100u << row)))
            continue;
        if (press)
            matrix_[row].fetch_or(columns, std::memory_order_relaxed);
        else
            matrix_[row].fetch_and(~columns, std::memory_order_relaxed);
    }
    if (traceOn(TraceLevel::Info)) [[unlikely]]
        traceKey(code, press);
    info_.OnInfo(InfoKey, press ? 1 : 0, &code, sizeof code);
}

// Runs after the matrix has changed, so the Debug dump shows the new rows.
void Keyboard::traceKey(uint32_t code, bool press) const
{
    const uint32_t rowBits = (code >> 8) & 0xFF;
    const uint32_t columns = code & 0xFF;
    for (int32_t row = 0; row < 8; ++row) {
        if (!(rowBits & (1u << row)))
            continue;
        for (int32_t column = 0; column < 8; ++column)
            if (columns & (1u << column))
                trace_->TraceInfo(TraceModuleKeyboard, press ? "Pressed[%s] Row[0x%02X] Col[0x%02X]"
                                                             : "Released[%s] Row[0x%02X] Col[0x%02X]",
                                  keyName(row, column), rowBits, columns);
    }
    if (traceOn(TraceLevel::Debug))
        for (int32_t row = 0; row < 8; ++row)
            trace_->TraceDebug(TraceModuleKeyboard, press ? "Matrix[%d:%02X] (Pressed)" : "Matrix[%d:%02X] (Released)",
                               row, getMatrixRow(row));
}

uint32_t Keyboard::rowLevels() const
{
    // A row is low when CIA1 drives it, or a key down joins it to a driven column.
    uint32_t rows = rowInLevel_;
    // With column 7 driven (0x80) and the key at row 1, column 7 down, bit 1 is set and the result
    // is 0x02.
    for (int32_t row = 0; row < 8; ++row)
        if (matrix_[row].load(std::memory_order_relaxed) & colInLevel_)
            rows |= 1u << row;
    return rows;
}

// The mirror of rowLevels: a driven row passes its low level to the columns of its pressed keys.
uint32_t Keyboard::columnLevels() const
{
    uint32_t columns = colInLevel_;
    for (int32_t row = 0; row < 8; ++row)
        if (rowInLevel_ & (1u << row))
            columns |= matrix_[row].load(std::memory_order_relaxed);
    return columns & 0xFF;
}

uint32_t Keyboard::getPins(int32_t pin)
{
    if (pin == PinColumns)
        return columnLevels();
    if (pin == PinRows)
        return rowLevels();
    throw std::runtime_error("No pin for device");
}

// The masks are unions and do not tell which crossings are closed: keys at row 1, column 7 and row
// 2, column 0 give rows 0x06 and columns 0x81.
void Keyboard::getPressedMask(uint32_t& rows, uint32_t& columns) const
{
    rows = 0;
    columns = 0;
    for (int32_t row = 0; row < 8; ++row) {
        const uint32_t keys = matrix_[row].load(std::memory_order_relaxed);
        if (keys)
            rows |= 1u << row;
        columns |= keys;
    }
}

// ---- Per cycle ----

void Keyboard::step(uint64_t cycle)
{
    // This comes before the queue, so while recording, a key typed later in this call is picked up
    // by the next call.
    if (recorder_ && recorder_->State() != RecorderState::Idle) [[unlikely]]
        InputRecording::step(
            *recorder_, RecorderRow, cycle, changed_,
            [this](PlaybackRecorder& r) {
                writeFields(r);
                r.WriteEnd();
            },
            [this](PlaybackRecorder& r) {
                readFields(r);
                r.ReadUInt64();
            });

    // An idle queue costs one atomic read and no lock.
    if (position_.load(std::memory_order_relaxed) < 0) [[likely]]
        return;
    uint32_t event = 0;
    bool press = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        // Read again under the lock, because another thread may have stopped or restarted the
        // queue since the test above.
        int32_t position = position_.load(std::memory_order_relaxed);
        if (position < 0)
            return;
        // At most one countdown runs, and which one it is decides between press and release. A
        // count of 3 returns twice and fires on the third call.
        if (pressCountdown_ > 0) {
            press = true;
            if (--pressCountdown_ > 0)
                return;
        } else if (releaseCountdown_ > 0) {
            if (--releaseCountdown_ > 0)
                return;
        } else {
            return;
        }
        event = queue_[position++];
        if (position >= queueLength_) {
            position = -1;
            pressCountdown_ = 0;
            // The next event's kind selects the countdown that leads up to it.
            releaseCountdown_ = 0;
        } else if (queue_[position] & PressBit) {
            pressCountdown_ = NextDelay;
            releaseCountdown_ = 0;
        } else {
            pressCountdown_ = 0;
            releaseCountdown_ = NextDelay;
        }
        // Stored before the key is applied, so a listener told of the last event already finds the
        // queue idle and can start a new one.
        setPosition(position);
    }
    // Outside the lock: a listener may type again.
    if (press)
        pressKey(event);
    else
        releaseKey(event);
}

// ---- Typing queue ----

void Keyboard::startTyping(const uint32_t* events, int32_t count)
{
    // Replaces whatever is being typed. The matrix is not touched, so contacts already closed stay
    // closed.
    std::lock_guard<std::mutex> lock(queueLock_);
    startLocked(events, count);
}

bool Keyboard::startTypingIfIdle(const uint32_t* events, int32_t count)
{
    // Test and start share one lock, so two callers cannot both find the queue idle.
    std::lock_guard<std::mutex> lock(queueLock_);
    if (position_.load(std::memory_order_relaxed) >= 0)
        return false;
    startLocked(events, count);
    return true;
}

void Keyboard::appendTyping(const uint32_t* events, int32_t count)
{
    std::lock_guard<std::mutex> lock(queueLock_);
    if (position_.load(std::memory_order_relaxed) < 0) {
        startLocked(events, count);
        return;
    }
    // Played entries keep their places until the next start, so they count towards QueueSize;
    // events that no longer fit are dropped. The running countdown is unaffected.
    for (int32_t i = 0; i < count && queueLength_ < QueueSize; ++i)
        queue_[queueLength_++] = events[i];
}

// The caller holds queueLock_. Events beyond QueueSize are dropped, and a zero or negative count
// leaves the queue idle.
void Keyboard::startLocked(const uint32_t* events, int32_t count)
{
    if (count > QueueSize)
        count = QueueSize;
    queueLength_ = count < 0 ? 0 : count;
    for (int32_t i = 0; i < queueLength_; ++i)
        queue_[i] = events[i];
    pressCountdown_ = 0;
    releaseCountdown_ = 0;
    if (queueLength_ == 0) {
        setPosition(-1);
        return;
    }
    if (queue_[0] & PressBit)
        pressCountdown_ = FirstDelay;
    else
        releaseCountdown_ = FirstDelay;
    setPosition(0);
}

// Position -1 means idle. Every change goes through here so that the demand bit, when there is
// one, is set exactly while events are waiting.
void Keyboard::setPosition(int32_t position)
{
    position_.store(position, std::memory_order_relaxed);
    if (demand_)
        demand_->set(demandBit_, position >= 0);
}

int32_t Keyboard::getQueueLength() const
{
    std::lock_guard<std::mutex> lock(queueLock_);
    // Includes events already played and keeps its value after typing ends.
    return queueLength_;
}

uint32_t Keyboard::getQueueEntry(int32_t index) const
{
    std::lock_guard<std::mutex> lock(queueLock_);
    // The bound is the array, not the current length, so entries left from earlier typing can
    // still be read.
    return index >= 0 && index < QueueSize ? queue_[index] : 0;
}

void Keyboard::clear()
{
    for (auto& row : matrix_)
        row.store(0, std::memory_order_relaxed);
    rowInLevel_ = 0;
    colInLevel_ = 0;
    // The matrix rows are atomic and need no lock; the countdowns and the queue do.
    std::lock_guard<std::mutex> lock(queueLock_);
    pressCountdown_ = 0;
    releaseCountdown_ = 0;
    setPosition(-1);
    queue_[0] = 0;
}

// Leaves changed_ alone, so a replayed state is not taken for new input.
void Keyboard::setState(uint32_t rowInLevel, uint32_t colInLevel, const uint32_t rows[8])
{
    rowInLevel_ = rowInLevel & 0xFF;
    colInLevel_ = colInLevel & 0xFF;
    for (int32_t row = 0; row < 8; ++row)
        matrix_[row].store(rows[row] & 0xFF, std::memory_order_relaxed);
}

// ---- State ----

bool Keyboard::loadConfiguration(ConfigurationMap& map)
{
    // Each value is a byte of lines: one that is not is refused, not cut to a byte.
    const auto lines = [&map](const char* key, uint32_t& field) {
        int32_t value = 0;
        if (map.GetIntIn(key, value, 0, 0xFF))
            field = static_cast<uint32_t>(value);
    };
    // Starts from the current state, so a value that is turned down keeps what the keyboard has
    // now.
    uint32_t row = rowInLevel_, col = colInLevel_;
    uint32_t rows[8];
    for (int32_t i = 0; i < 8; ++i)
        rows[i] = getMatrixRow(i);
    lines("RowInLevel", row);
    lines("ColInLevel", col);
    char key[] = "MatrixRow0";
    for (int32_t i = 0; i < 8; ++i) {
        // Index 9 is the digit after "MatrixRow".
        key[9] = static_cast<char>('0' + i);
        lines(key, rows[i]);
    }
    setState(row, col, rows);
    return true;
}

void Keyboard::saveConfiguration(ConfigurationMap& map)
{
    map.SetInt("RowInLevel", static_cast<int32_t>(rowInLevel_));
    map.SetInt("ColInLevel", static_cast<int32_t>(colInLevel_));
    char key[] = "MatrixRow0";
    for (int32_t i = 0; i < 8; ++i) {
        key[9] = static_cast<char>('0' + i);
        map.SetInt(key, static_cast<int32_t>(getMatrixRow(i)));
    }
}

// The field order is shared by recording entries and keyframe chunks, and readFields must match it
// word for word.
void Keyboard::writeFields(PlaybackRecorder& recorder) const
{
    recorder.WriteInt32(rowInLevel_);
    recorder.WriteInt32(colInLevel_);
    for (int32_t i = 0; i < 8; ++i)
        recorder.WriteInt32(getMatrixRow(i));
}

void Keyboard::readFields(PlaybackRecorder& recorder)
{
    const uint32_t row = recorder.ReadInt32();
    const uint32_t col = recorder.ReadInt32();
    uint32_t rows[8];
    for (auto& r : rows)
        r = recorder.ReadInt32();
    setState(row, col, rows);
}

void Keyboard::saveState(PlaybackRecorder& recorder)
{
    recorder.BeginChunk(ChunkTag);
    writeFields(recorder);
    recorder.WriteEnd();
    recorder.EndChunk();
}

bool Keyboard::restoreChunk(PlaybackRecorder& recorder)
{
    // On a wrong tag the state is still unchanged.
    if (recorder.ReadChunkHeader() != ChunkTag)
        return false;
    readFields(recorder);
    // Takes the end marker, so that the next read starts at the following chunk.
    recorder.ReadUInt64();
    // Ten words of 4 bytes and the 8-byte marker make 48; a new field has to change this sum too.
    static_assert(ChunkPayload == 4 * 10 + 8);
    return true;
}
