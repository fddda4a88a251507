// The custom-drawn status panels, the SID views and register access, and the value
// texts: what each panel draws for given machine values (through a recording
// drawer), how the state kept between draws evolves, the published values of a
// running machine, and the SID views drawn in the open menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "AppStart.h"
#include "CanvasPicture.h"
#include "MenuStart.h"
#include "RecordingPanelDrawer.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "app/SIDViewRenderer.h"
#include "app/StatusPanels.h"
#include "app/ValueTexts.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "machine/SID6581.h"
#include "menu/GUIElementDraw.h"
#include "menu/GUIElementRenderer.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "menu/VirtualKeys.h"

namespace {

using zarn::panels::CpuValues;
using zarn::panels::DriveStatus;
using zarn::panels::DriveValues;
using zarn::panels::MidiValues;
using zarn::panels::PortValues;
using zarn::panels::RecorderValues;
using zarn::panels::StatusPanels;
using zarn::test::PanelFont;
using zarn::test::PanelInk;
using zarn::test::RecordingPanelDrawer;

// The panel tests draw into a RecordingPanelDrawer, which keeps the calls it gets, and compare the
// kept texts, inks and boxes; SameRect allows each edge 0.01 because positions are computed in
// floats. A panel object carries history, fades, angles and rates from draw to draw, so a test
// keeps the object, clears the recorder and passes its own tick times to move it on. The SID tests
// add a real chip, whose registers they write and read back. The application tests start the
// program and run its emulation either cycle by cycle on the test's thread or on its own thread,
// then draw from the values it publishes.
bool SameRect(const zarn::panels::RectF& a, const zarn::panels::RectF& b)
{
    return std::fabs(a.left - b.left) < 0.01f && std::fabs(a.top - b.top) < 0.01f &&
           std::fabs(a.right - b.right) < 0.01f && std::fabs(a.bottom - b.bottom) < 0.01f;
}

// ---------------------------------------------------------------- processor

TEST(CpuPanelTest, CycleLineRateAndRegisterRowWithBAlwaysSet)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    CpuValues cpu;
    cpu.cycle = 2000000;
    cpu.pc = 0xC000;
    cpu.opcode = 0xA9;
    cpu.a = 1, cpu.x = 2, cpu.y = 3, cpu.s = 0xF0;
    cpu.c = true, cpu.n = true;
    // The first measurement takes 2,000,000 cycles over 10 s of ticks: 200,000 per second.
    panels.DrawCpuPanel(d, cpu, false, 10000);
    ASSERT_TRUE(d.FindText("Cycle 2000000 0.20MHz 20.3%")) << d.texts[0].text;
    // 200,000 of the PAL clock's 985,248 cycles per second are 20.3 percent. The rate in MHz and
    // the percentage come from the same measurement.
    EXPECT_TRUE(SameRect(d.FindText("Cycle 2000000 0.20MHz 20.3%")->box, {2, 0, 282, 12}));
    // The flag digits stand under CZIDBVN. Only C and N were set in the values, yet B shows 1,
    // because the panel draws it as set.
    const auto* row = d.FindText("PC    A   X   Y   SP   CZIDBVN\n$C000 $01 $02 $03 $F0  1000101");
    ASSERT_TRUE(row);
    EXPECT_TRUE(SameRect(row->box, {2, 26, 282, 46}));
    EXPECT_EQ(row->font, PanelFont::Value);

    // Within a second the rate stays; after it, the cycles since are measured (NTSC clock).
    d.Clear();
    cpu.cycle = 2500000;
    // Only 500 ms after the measurement the rate is still 200,000, but the cycle number is the new
    // one. The percentage is worked out again with the NTSC clock: 200,000 / 1,022,727 is 19.6
    // percent.
    panels.DrawCpuPanel(d, cpu, true, 10500);
    EXPECT_TRUE(d.FindText("Cycle 2500000 0.20MHz 19.6%"));
    d.Clear();
    cpu.cycle = 3022727;
    panels.DrawCpuPanel(d, cpu, true, 11001);
    // The span runs from the last measurement at 10000, not from the last draw at 10500: 3,022,727
    // - 2,000,000 cycles in 1001 ms make 1,021,705 per second. The product stays below 2^32, so
    // the unsigned arithmetic doesn't wrap.
    EXPECT_EQ(panels.GetCyclesPerSecond(), 1022727u * 1000u / 1001u);
}

TEST(CpuPanelTest, HistoryKeepsTheLastFourDifferentCounters)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    CpuValues cpu;
    cpu.opcode = 0xAD;  // LDA abs
    for (int i = 1; i <= 5; ++i) {
        cpu.pc = static_cast<uint16_t>(0xC000 + 3 * i);
        // Operands come low byte first, as in memory: {1, $D0} reads as LDA D001.
        cpu.operands = {static_cast<uint8_t>(i), 0xD0};
        panels.DrawCpuPanel(d, cpu, false, 1000 + i);
        panels.DrawCpuPanel(d, cpu, false, 1000 + i);  // same counter: no new line
    }
    // Ten draws showed five counters. The repeats added nothing, and the fifth counter pushed out
    // the first line, LDA D001.
    EXPECT_EQ(panels.GetHistory(), (std::vector<std::string>{"LDA D002", "LDA D003", "LDA D004", "LDA D005"}));

    d.Clear();
    panels.DrawCpuPanel(d, cpu, false, 2000);
    // These pointers lead into d.texts, so they hold only until d is cleared or drawn into again.
    std::vector<const RecordingPanelDrawer::TextCall*> lines;
    for (const auto& t : d.texts)
        if (t.text.rfind("LDA", 0) == 0)
            lines.push_back(&t);
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The lines lie at 62, 75, 88 and 101, oldest first. The newest is at the bottom, in
        // black, and ends at 113, inside the panel's 120.
        const float top = 62.0f + 13.0f * static_cast<float>(i);
        EXPECT_TRUE(SameRect(lines[i]->box, {2, top, 182, top + 12}));
        EXPECT_EQ(lines[i]->ink, i == 3 ? PanelInk::Black : PanelInk::DimGrey);
    }
}

TEST(CpuPanelTest, PendingInterruptsShowInDarkRed)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    CpuValues cpu;
    // With nothing pending the two words are left out altogether, not drawn in a paler ink.
    panels.DrawCpuPanel(d, cpu, false, 5000);
    EXPECT_FALSE(d.FindText("IRQ"));
    EXPECT_FALSE(d.FindText("NMI"));
    cpu.irqPending = cpu.nmiPending = true;
    d.Clear();
    panels.DrawCpuPanel(d, cpu, false, 5001);
    // Checked before use, since FindText gives a null pointer for a text that wasn't drawn.
    ASSERT_TRUE(d.FindText("IRQ") && d.FindText("NMI"));
    EXPECT_EQ(d.FindText("IRQ")->ink, PanelInk::DarkRed);
    EXPECT_TRUE(SameRect(d.FindText("NMI")->box, {200, 75, 250, 87}));
}

// ---------------------------------------------------------------- keyboard ports

TEST(CiaPortsPanelTest, ReleasedPortBLineFadesOutWithinASecond)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    PortValues ports;
    ports.portB = 0xFE;  // PB0 low
    panels.DrawCiaPortsPanel(d, ports, true, 10000);
    ASSERT_EQ(d.outlines.size(), 1u);
    // The outline goes round row 0 in the strip left of the key cells, which start at x = 35.
    EXPECT_TRUE(SameRect(d.outlines[0].rect, {3, 6, 35, 18}));
    EXPECT_FLOAT_EQ(d.outlines[0].width, 1.0f);

    // The line is released here, but the panel remembers when it last saw it low, at 10000.
    ports.portB = 0xFF;
    d.Clear();
    panels.DrawCiaPortsPanel(d, ports, true, 10500);
    ASSERT_EQ(d.outlines.size(), 1u);
    // The outline's width carries the fade: 500 of 1000 ms have passed, so 1.0 has shrunk to 0.5.
    // At 1001 ms no outline is drawn at all.
    EXPECT_FLOAT_EQ(d.outlines[0].width, 0.5f);
    d.Clear();
    panels.DrawCiaPortsPanel(d, ports, true, 11001);
    EXPECT_TRUE(d.outlines.empty());
}

TEST(CiaPortsPanelTest, DrivenPortALineStaysOutlinedBriefly)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    PortValues ports;
    // A port A line counts as driven low when its direction bit is 1 and its latch bit is 0, so
    // the direction register has to be set for the latch to matter.
    ports.ddrA = 0xFF;
    ports.latchA = 0xFE;  // PA0 driven low
    panels.DrawCiaPortsPanel(d, ports, true, 10000);
    ASSERT_EQ(d.outlines.size(), 1u);
    // Port A lines are marked in the strip above the key cells, reaching 6 above the panel's own
    // top.
    EXPECT_TRUE(SameRect(d.outlines[0].rect, {32, -6, 64, 6}));
    ports.latchA = 0xFF;
    d.Clear();
    panels.DrawCiaPortsPanel(d, ports, true, 10150);
    // Port A doesn't fade as port B does: after 150 ms the outline is still there, after 250 ms it
    // is gone.
    EXPECT_EQ(d.outlines.size(), 1u);
    d.Clear();
    panels.DrawCiaPortsPanel(d, ports, true, 10250);
    EXPECT_TRUE(d.outlines.empty());
}

TEST(CiaPortsPanelTest, PressedMasksCombinePerLine)
{
    // Keys on rows 1 and 3 and on columns 2 and 5: four cells, one per crossing.
    StatusPanels panels;
    RecordingPanelDrawer d;
    PortValues ports;
    ports.pressedRows = 0x0A;
    ports.pressedColumns = 0x24;
    panels.DrawCiaPortsPanel(d, ports, true, 10000);
    std::vector<zarn::panels::RectF> red;
    // Port lines may be outlined too, so only the red outlines are taken as pressed keys.
    for (const auto& o : d.outlines)
        if (o.ink == PanelInk::Red) {
            EXPECT_FLOAT_EQ(o.width, 1.2f);
            red.push_back(o.rect);
        }
    ASSERT_EQ(red.size(), 4u);
    // A cell is 32 by 12 and starts at (35 + 32 * column, 6 + 12 * row): row 1, column 2 lies at
    // (99, 18). The first and the last crossing are the same whether rows or columns are walked
    // first, so the test doesn't fix that order.
    EXPECT_TRUE(SameRect(red[0], {35 + 64, 6 + 12, 67 + 64, 18 + 12}));    // row 1, column 2
    EXPECT_TRUE(SameRect(red[3], {35 + 160, 6 + 36, 67 + 160, 18 + 36}));  // row 3, column 5
    // The key names by (column, row): column 2 row 1 is R, column 6 row 0 the pound sign.
    const auto* r = d.FindText("R");
    ASSERT_TRUE(r);
    EXPECT_TRUE(SameRect(r->box, red[0]));
    EXPECT_TRUE(d.FindText("\u00A3"));
    EXPECT_TRUE(d.FindText("STOP"));

    // The same pressed keys with false as third argument must leave the recorder untouched,
    // outlines and key names included.
    RecordingPanelDrawer none;
    panels.DrawCiaPortsPanel(none, ports, false, 10000);
    EXPECT_TRUE(none.Empty());
}

// ---------------------------------------------------------------- recorder

TEST(RecorderPanelTest, StateLines)
{
    struct Case {
        RecorderState state;
        PlaybackMode mode;
        const char* text;  // null: no second line
    };
    // The playback mode changes the text only while replaying, so the other states are paired with
    // None. The position is appended in the replaying rows and nowhere else.
    const Case cases[] = {
        {RecorderState::Idle, PlaybackMode::None, nullptr},
        {RecorderState::Recording, PlaybackMode::None, "Recording"},
        {RecorderState::Seeking, PlaybackMode::None, "Recover"},
        {RecorderState::Replaying, PlaybackMode::None, "Recovering 1:12.500"},
        {RecorderState::Replaying, PlaybackMode::PlayFromTarget, "Playback (initialize) 1:12.500"},
        {RecorderState::Replaying, PlaybackMode::Playing, "Playback 1:12.500"},
    };
    for (const Case& c : cases) {
        // A fresh panel object for each case, so that nothing kept from one state can show in the
        // next.
        StatusPanels panels;
        RecordingPanelDrawer d;
        RecorderValues r;
        // 1.5 * 1048576 bytes. The text 1.500MB therefore shows that a megabyte is counted as
        // 2^20.
        r.streamBytes = 1572864;
        r.frames = 250;
        r.drive8Tracks = 3;
        r.state = c.state;
        r.mode = c.mode;
        r.sinceStart = 72500000;  // one cycle per microsecond
        panels.DrawRecorderPanel(d, r, true, 300);
        ASSERT_TRUE(d.FindText("1.500MB (250) D8[3]"));
        EXPECT_TRUE(SameRect(d.FindText("1.500MB (250) D8[3]")->box, {30, 6, 330, 22}));
        // The exact count catches a surplus line, and as an ASSERT it also guards the access to
        // texts[1] below.
        ASSERT_EQ(d.texts.size(), c.text ? 2u : 1u) << static_cast<int>(c.state);
        if (c.text) {
            EXPECT_EQ(d.texts[1].text, c.text);
            EXPECT_TRUE(SameRect(d.texts[1].box, {30, 22, 330, 38}));
        }
    }
    StatusPanels panels;
    RecordingPanelDrawer d;
    // Values left at their defaults and false as third argument: not even the size line appears.
    panels.DrawRecorderPanel(d, {}, false, 300);
    EXPECT_TRUE(d.Empty());
}

// ---------------------------------------------------------------- MIDI

TEST(MidiPanelTest, ActivityIconsFadeAndModeTexts)
{
    StatusPanels panels;
    MidiValues m;
    m.channel = 5;
    m.sidShown = true;
    m.sidTitle = "SID";
    // Transposes are three characters wide with a sign, and zero has none: " +1", "-12", "  0". In
    // the channel lists -1 reads Off and 0 reads All.
    m.transposes = {1, -12, 0};
    m.controlChannels = {-1, 0, 16};
    m.playChannels = {1, 2, 3};
    RecordingPanelDrawer d;
    panels.DrawMidiPanel(d, m, 300);
    // All three show at start.
    ASSERT_TRUE(d.FindIcon(412) && d.FindIcon(411) && d.FindIcon(343));
    EXPECT_FLOAT_EQ(d.FindIcon(412)->opacity, 1.0f);
    EXPECT_TRUE(SameRect(d.FindIcon(411)->rect, {75, 0, 100, 25}));
    EXPECT_TRUE(d.FindText("CH05"));
    EXPECT_TRUE(d.FindText("SID\nTranspose:  +1 -12   0\nChannels:\nControl:   Off All  16\nPlay:        1   2   3"));

    // The panel gets no time, so the icons fade by a step per draw. Sixty draws are enough to
    // reach the resting level.
    for (int i = 0; i < 60; ++i) {
        d.Clear();
        panels.DrawMidiPanel(d, m, 300);
    }
    // Sent and received rest at their faint level; the error icon is gone.
    ASSERT_TRUE(d.FindIcon(412));
    // The bounds of 0.1 and 0.15 allow for the last step of the fade. The icon must not vanish,
    // unlike the error icon, which disappears when it has faded.
    EXPECT_LE(d.FindIcon(412)->opacity, 0.15f);
    EXPECT_GT(d.FindIcon(412)->opacity, 0.1f);
    EXPECT_FALSE(d.FindIcon(343));

    // One set flag brings its icon back to full opacity in a single draw, whatever level it had
    // faded to.
    m.received = true;
    m.error = true;
    // Swapping the two shown flags replaces the SID text block with the cartridge's registers.
    m.sidShown = false;
    m.cartridgeShown = true;
    m.cartridgeTitle = "Cartridge";
    d.Clear();
    panels.DrawMidiPanel(d, m, 300);
    EXPECT_FLOAT_EQ(d.FindIcon(411)->opacity, 1.0f);
    ASSERT_TRUE(d.FindIcon(343));
    EXPECT_TRUE(d.FindText(
        "Cartridge\nRegisters:\nControl:  0xDE04  Tx: 0xDE05\nStatus:   0xDE06  Rx: 0xDE07\nFrequency: 2Mhz  IRQ: IRQ"));
}

// ---------------------------------------------------------------- drives

TEST(DrivePanelTest, TrackTexts)
{
    struct Case {
        int32_t halfTrack, sector;
        const char* text;
    };
    // The track is halfTrack / 2 + 1, and an odd half track adds the # sign: 35 gives 17 + 1 = 18
    // with #, 34 gives 18 without. 255 means no track and hides the sector as well. 0 and 69 are
    // the low and high ends tried here, tracks 01 and 35#.
    for (const Case& c : {Case{35, 7, "18# 07"}, Case{34, 7, "18  07"}, Case{255, 7, " - "}, Case{0, 0, "01  00"},
                          Case{69, 12, "35# 12"}})
        EXPECT_EQ(StatusPanels::TrackText(c.halfTrack, c.sector), c.text) << c.halfTrack;
}

TEST(DrivePanelTest, LampsIconsAndHeadMark)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    DriveStatus status;
    status.power = true;
    status.halfTrack = 35;
    status.discName = "GAMES, 2A";
    DriveValues drive;
    drive.sector = 7;
    drive.headMode = 1;
    drive.writeProtected = true;
    panels.DrawDriveStatusPanel(d, status, drive, 1000);
    // The order matters for the checks below: the two lamps come first, then the head mark on the
    // disc.
    ASSERT_EQ(d.circles.size(), 3u);
    EXPECT_EQ(d.circles[0].ink, PanelInk::Red);
    // The second lamp's flag wasn't set, and an unlit lamp is still drawn, in dark green.
    EXPECT_EQ(d.circles[1].ink, PanelInk::DarkGreen);
    // The mark moves over 22 pixels for 84 half tracks: 35 * 22 / 84 is 9.17, so it sits at
    // 247.17.
    EXPECT_NEAR(d.circles[2].center.x, 238.0f + 35 * 22.0f / 84.0f, 0.01f);
    ASSERT_TRUE(d.FindText("18# 07"));
    EXPECT_TRUE(SameRect(d.FindText("18# 07")->box, {52, 6, 136, 22}));
    EXPECT_TRUE(d.FindText("GAMES, 2A"));
    // Of these four icons each pair shows one: 377 and 379 for these values, while their
    // counterparts 378 and 380 must be absent.
    EXPECT_TRUE(d.FindIcon(377) && d.FindIcon(379) && !d.FindIcon(378) && !d.FindIcon(380));

    // Without the disc picture, neither it nor the head mark is drawn.
    RecordingPanelDrawer bare({376});
    panels.DrawDriveStatusPanel(bare, status, drive, 1000);
    // Only the two lamps remain, since the mark would have no disc to lie on.
    EXPECT_EQ(bare.circles.size(), 2u);
    EXPECT_FALSE(bare.FindIcon(376));
}

TEST(DrivePanelTest, DiscTurnsAtMostEvery40MsAndWraps)
{
    StatusPanels panels;
    DriveStatus status;
    status.motor = true;
    // Each call draws once into a recorder of its own, but the angle lives in panels, so every
    // call can move the disc on and the order of the calls is part of the test.
    const auto angleAt = [&](uint64_t now) {
        RecordingPanelDrawer d;
        panels.DrawDriveStatusPanel(d, status, {}, now);
        const auto* disc = d.FindIcon(376);
        EXPECT_TRUE(disc);
        EXPECT_TRUE(SameRect(disc->rect, {238, -28, 297, 31}));
        // The pivot is the middle of the picture's box, (238 + 297) / 2 and (-28 + 31) / 2, so the
        // disc turns in place.
        EXPECT_FLOAT_EQ(disc->pivot.x, 267.5f);
        EXPECT_FLOAT_EQ(disc->pivot.y, 1.5f);
        return disc ? disc->degrees : -1.0f;
    };
    // The very first draw with the motor on already makes a step of 20 degrees from 0.
    EXPECT_FLOAT_EQ(angleAt(1000), 20.0f);
    EXPECT_FLOAT_EQ(angleAt(1040), 20.0f);  // 40 ms is not more than 40
    EXPECT_FLOAT_EQ(angleAt(1041), 40.0f);
    uint64_t now = 1041;
    for (int i = 0; i < 15; ++i)
        angleAt(now += 41);
    // Fifteen steps of 20 on top of the 40 reached before give 340. Each step is 41 ms after the
    // last, just over the limit.
    EXPECT_FLOAT_EQ(panels.GetDiscAngle(), 340.0f);
    EXPECT_FLOAT_EQ(angleAt(now += 41), 0.0f);  // 360 is never shown
    status.motor = false;
    // With the motor off even a full second doesn't move the disc, and it keeps the angle it had.
    EXPECT_FLOAT_EQ(angleAt(now += 1000), 0.0f);
}

// ---------------------------------------------------------------- 3D template editor

zarn::panels::TemplatePanelValues SelectedGroupValues()
{
    // The values differ from field to field, so a line that mixed up two of them would show a
    // wrong text.
    zarn::panels::TemplatePanelValues v;
    v.present = true;
    v.layerName = "Foreground";
    v.modeName = "Move Z";
    v.layerExists = true;
    v.transparent1 = "none";
    v.transparent2 = "Light blue";
    v.groupSelected = true;
    v.groupPosition = 2, v.groupCount = 3;
    v.groupName = "Roof";
    v.xScale1 = 1.5f, v.yScale1 = 0.25f, v.xScale2 = 2.0f, v.yScale2 = 1.0f;
    v.zExpand = 40;
    v.xTranspose = 300, v.yTranspose = 375, v.zTranspose = -12;
    v.xRot = 90, v.yRot = 0, v.zRot = 359;
    v.left = 10, v.top = 200, v.right = 120, v.bottom = 150;
    return v;
}

TEST(TemplatePanelTest, LinesAndTheirGapsWithASelectedGroup)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    // The empty braces leave the formats at their defaults. The next test replaces one.
    panels.DrawTemplatePanel(d, SelectedGroupValues(), {}, 300);
    struct Line {
        const char* text;
        float top;
    };
    // Lines are 16 high and normally 18 apart. The group, the Move line and the selection each
    // start 20 below the line before: 36 to 56, 92 to 112 and 130 to 150.
    const Line expected[] = {
        {"Layer: Foreground", 0},
        {"Mode: Move Z", 18},
        {"Transparent: none, Light blue", 36},
        {"Group 2 of 3: Roof", 56},  // a wider gap before the group
        {"Scale: 1.50 0.25 2.00 1.00", 74},
        {"Expand: 40", 92},
        {"Move: 300.00 375.00 -12.00", 112},
        {"Rotate: 90.0 0.0 359.0", 130},
        {"Selection: 10 200 120 150", 150},  // ends at 166, inside the 168 of the panel
    };
    // Compared before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(d.texts.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(d.texts[i].text, expected[i].text);
        EXPECT_TRUE(SameRect(d.texts[i].box, {0, expected[i].top, 300, expected[i].top + 16})) << expected[i].text;
        EXPECT_EQ(d.texts[i].font, PanelFont::Value);
        EXPECT_EQ(d.texts[i].ink, PanelInk::Black);
    }
}

TEST(TemplatePanelTest, WithoutLayerOrGroupOnlyTheAlwaysLinesAndWithoutTemplateNothing)
{
    StatusPanels panels;
    RecordingPanelDrawer d;
    zarn::panels::TemplatePanelValues v;
    v.present = true;
    v.layerName = "None";
    v.modeName = "-";
    v.left = 0, v.top = 249, v.right = 0, v.bottom = 249;
    zarn::panels::TemplatePanelFormats formats;
    // Only this format is changed, so the texts of the other two lines still come from the default
    // formats.
    formats.selection = "Sel %d,%d-%d,%d";
    panels.DrawTemplatePanel(d, v, formats, 250);
    ASSERT_EQ(d.texts.size(), 3u);
    EXPECT_EQ(d.texts[0].text, "Layer: None");
    EXPECT_EQ(d.texts[1].text, "Mode: -");
    EXPECT_EQ(d.texts[2].text, "Sel 0,249-0,249");
    // The lines left out take no space: the selection follows the mode line at 18 + 20 = 38. The
    // box width is the 250 passed to the draw.
    EXPECT_TRUE(SameRect(d.texts[2].box, {0, 38, 250, 54}));

    d.Clear();
    // The other fields stay filled, which shows that this flag alone decides.
    v.present = false;
    panels.DrawTemplatePanel(d, v, formats, 250);
    EXPECT_TRUE(d.Empty());
}

TEST(TemplatePanelTest, MenuFormatsAreFilledWithoutPrintf)
{
    using zarn::panels::FillPanelFormat;
    using V = zarn::panels::PanelFormatValue;
    struct Case {
        const char* format;
        std::vector<V> values;
        // The text after filling, including the conversions that were refused and therefore stay
        // as written.
        const char* expected;
    };
    // A refused conversion uses up no value: in "%*d|%s" the first part stays and the 5 goes to
    // %s. A double given to %d is cut to its whole part, 2.75 to 2. An int given to %.2f becomes
    // 1.00. 2.25 lies exactly halfway and rounds to the even digit, 2.2.
    const Case cases[] = {
        {"Layer: %s", {V(std::string("Back"))}, "Layer: Back"},
        {"%d of %d", {V(2), V(3)}, "2 of 3"},
        {"%.2f|%5.1f|%-4d|", {V(1), V(2.25), V(7)}, "1.00|  2.2|7   |"},  // ints and doubles take the conversion's kind
        {"%d %s", {V(2.75), V(0.5)}, "2 0.5"},
        {"100%% %ld %lld %lu", {V(1), V(2), V(3)}, "100% 1 2 3"},
        {"%n%s", {V(std::string("x"))}, "%nx"},            // no writing conversions
        {"%*d|%s", {V(5), V(std::string("y"))}, "%*d|5"},  // no widths from arguments
        {"%100d", {V(1)}, "%100d"},                         // no giant fields
        {"%d %d", {V(1)}, "1 %d"},                          // a conversion without a value stays text
        {"%s%", {V(std::string("z"))}, "z%"},
        {"%.3s", {V(std::string("abcdef"))}, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillPanelFormat(c.format, c.values), c.expected) << c.format;
}

// ---------------------------------------------------------------- value texts

TEST(ValueTextTest, Table)
{
    using zarn::valuetext::FormatValueText;
    // The id chooses the format, and depending on it either v or f holds the value. The other one
    // is 0 in the rows.
    struct Case {
        int32_t id, v;
        float f;
        bool ntsc;
        std::string text;
    };
    zarn::valuetext::Context pal, ntsc;
    ntsc.ntsc = true;
    // A pitch is register * clock / 2^24, for PAL 7382 * 985248 / 16777216 = 433.5 Hz. The cutoff
    // ends fit 30 Hz plus 4 Hz per step: 30 + 2047 * 4 = 8218. The pulse width is a share of 4096.
    // The same number can read differently by id: -1 is Off for a channel but " -1" for a
    // transpose. 725 is in tenths of a second, and ids without a text give "Unknown Element".
    const Case cases[] = {
        {1260, 7382, 0, false, "433.5Hz (7382)"},
        {1262, 7382, 0, true, "450.1Hz (7382)"},
        {1276, 0, 0, false, "30.0Hz (0)"},
        {1276, 2047, 0, false, "8218.0Hz (2047)"},
        {1281, 2048, 0, false, "50.0% (2048)"},
        {1302, 0, 0, false, "\u221E"},
        {1302, 3, 0, false, "3min"},
        {1305, 5, 0, false, "5.0/s"},
        {1306, 95, 0, false, "95%"},
        {1320, 0, 2.5f, false, "2.50\" (6.3cm)"},
        {1322, 0, 12.25f, false, "12.2%"},
        {1360, 0, 0, false, "0xDE00"},
        {1363, 15, 0, false, "0xDE0F"},
        {1366, -1, 0, false, "Off"},
        {1370, 0, 0, false, "All"},
        {1375, 16, 0, false, " 16"},
        {1371, 1, 0, false, "  1"},
        {1367, -12, 0, false, "-12"},
        {1368, -1, 0, false, " -1"},
        {1369, 0, 0, false, "  0"},
        {1369, 9, 0, false, " +9"},
        {1369, 12, 0, false, "+12"},
        {1405, 125, 0, false, "02:05"},
        {1407, 80, 0, false, "80 bpm"},
        {1531, 725, 0, false, "1:12.500"},
        {1319, 5, 0, false, "Unknown Element"},
        {1291, 5, 0, false, "Unknown Element"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatValueText(c.id, c.v, c.f, c.ntsc ? ntsc : pal), c.text) << c.id << " " << c.v;
    // Template colours are GUI texts.
    EXPECT_EQ(FormatValueText(1332, -1, 0, pal), ZARNMenu::GetGUIText("NoTransparent"));
    // The colour number goes into the text key with two digits, and -1 stands for no colour.
    EXPECT_EQ(FormatValueText(1339, 7, 0, pal), ZARNMenu::GetGUIText("Color07"));
    zarn::valuetext::Context monitor;
    monitor.monitorWidthInches = 20.0f;
    monitor.monitorHeightInches = 11.25f;
    // The resolution comes from f, but the size in brackets comes from the context, so this value
    // needs the monitor's measures set.
    EXPECT_EQ(FormatValueText(1325, 0, 96.0f, monitor), "96.0 (20.0\"x11.2\")");
}

// ---------------------------------------------------------------- SID registers

class SIDViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chip under test belongs to a whole computer, because the view is given the machine
        // as well. The three pointer and size pairs are passed empty.
        c64_ = std::make_unique<Computer>(nullptr, 0, nullptr, 0, nullptr, 0, zarn::test::scratchDir().string(),
                                          nullptr);
        sid_ = c64_->getSID();
        // The last argument is the clock. It stays null here because no emulation thread runs. The
        // test that starts one calls SetChip again with its clock.
        view_.SetChip(sid_, c64_.get(), nullptr);
    }
    // Tests name registers by their offset from $D400. The voices lie 7 apart: the control
    // registers are $04, $0B and $12.
    int32_t reg(int32_t r) { return sid_->peek(0xD400 + r); }
    void set(int32_t r, int32_t v) { sid_->poke(0xD400 + r, v); }

    // The computer owns the chip, so sid_ is valid only as long as c64_. Members go in reverse
    // order, so view_ is destroyed before the machine it points to.
    std::unique_ptr<Computer> c64_;
    SID6581* sid_ = nullptr;
    SIDViewRenderer view_;
};

TEST_F(SIDViewTest, RegisterTable)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> before;  // register writes
        // Most rows set something and read it back through the matching getter. Rows without a
        // getter to check return 0 and rely on the register list.
        std::function<int32_t(SIDViewRenderer&)> act;     // returns what a getter read
        std::vector<std::pair<int32_t, int32_t>> after;   // register values
        int32_t read;
    };
    // Each register shares its bits between settings, and the rows check that a setter leaves the
    // others alone. Cutoff 1234 is 154 * 8 + 2: 154 goes to $16, and the 2 joins the low bits of
    // $15, turning $F0 into $F2. High-pass turns $9A into $CA, replacing the mode bits but keeping
    // bit 7 and the volume. The pulse width has 12 bits, so $1800 reads back as $800.
    const Case cases[] = {
        {"gate on clears sync, ring and test", {{0x04, 0x45}}, [](SIDViewRenderer& v) { v.SetVoiceGate(0, true); return v.GetVoiceGate(0); }, {{0x04, 0x41}}, 1},
        {"gate off keeps the waveform", {{0x0B, 0x21}}, [](SIDViewRenderer& v) { v.SetVoiceGate(1, false); return 0; }, {{0x0B, 0x20}}, 0},
        {"cutoff round trip", {{0x15, 0xF0}}, [](SIDViewRenderer& v) { v.SetCutoff(1234); return v.GetCutoff(); }, {{0x15, 0xF2}, {0x16, 154}}, 1234},
        {"waveform of triangle and sawtooth", {{0x12, 0x30}}, [](SIDViewRenderer& v) { return v.GetWaveform(2); }, {}, 5},
        {"waveform pulse", {{0x04, 0x41}}, [](SIDViewRenderer& v) { return v.GetWaveform(0); }, {}, 3},
        {"set noise keeps the low nibble", {{0x04, 0x15}}, [](SIDViewRenderer& v) { v.SetWaveform(0, 4); return v.GetWaveform(0); }, {{0x04, 0x85}}, 4},
        {"filter mode high-pass", {{0x18, 0x9A}}, [](SIDViewRenderer& v) { v.SetFilterMode(3); return v.GetFilterMode(); }, {{0x18, 0xCA}}, 3},
        {"filter mode low+high", {{0x18, 0x00}}, [](SIDViewRenderer& v) { v.SetFilterMode(6); return v.GetFilterMode(); }, {{0x18, 0x50}}, 6},
        {"volume keeps the high nibble", {{0x18, 0xA3}}, [](SIDViewRenderer& v) { v.SetVolume(9); return v.GetVolume(); }, {{0x18, 0xA9}}, 9},
        {"frequency", {}, [](SIDViewRenderer& v) { v.SetFrequency(1, 0x1CD6); return v.GetFrequency(1); }, {{0x07, 0xD6}, {0x08, 0x1C}}, 0x1CD6},
        {"pulse width", {}, [](SIDViewRenderer& v) { v.SetPulseWidth(2, 0x1800); return v.GetPulseWidth(2); }, {{0x10, 0x00}, {0x11, 0x08}}, 0x800},
        {"envelope", {}, [](SIDViewRenderer& v) { v.SetEnvelope(0, 1, 2, 13, 4); return v.GetSustain(0); }, {{0x05, 0x12}, {0x06, 0xD4}}, 13},
        {"preset 2", {}, [](SIDViewRenderer& v) { v.ApplyEnvelopePreset(1, 2); return v.GetAttack(1); }, {{0x0C, 0x33}, {0x0D, 0xD4}}, 3},
        {"preset 0 writes nothing", {{0x05, 0x77}, {0x06, 0x88}}, [](SIDViewRenderer& v) { v.ApplyEnvelopePreset(0, 0); v.ApplyEnvelopePreset(0, 5); return 0; }, {{0x05, 0x77}, {0x06, 0x88}}, 0},
        {"filter route of voice 3", {{0x17, 0x50}}, [](SIDViewRenderer& v) { v.SetFilterRoute(2, true); return v.GetFilterRoute(2); }, {{0x17, 0x54}}, 1},
        {"resonance keeps the routing", {{0x17, 0x03}}, [](SIDViewRenderer& v) { v.SetResonance(12); return v.GetResonance(); }, {{0x17, 0xC3}}, 12},
        {"ring modulation", {{0x0B, 0x11}}, [](SIDViewRenderer& v) { v.SetRingMod(1, true); return v.GetRingMod(1); }, {{0x0B, 0x15}}, 1},
    };
    for (const Case& c : cases) {
        // All 25 registers are cleared so that a case sees only its own writes, whatever the case
        // before it left.
        for (int r = 0; r <= 0x18; ++r)
            set(r, 0);
        for (const auto& [r, v] : c.before)
            set(r, v);
        EXPECT_EQ(c.act(view_), c.read) << c.name;
        // The registers are checked after act() has run, through the chip itself and not through
        // the view's getters.
        for (const auto& [r, v] : c.after)
            EXPECT_EQ(reg(r), v) << c.name << " register " << r;
    }
}

TEST_F(SIDViewTest, TempoSetsTheWindow)
{
    // The default is five beats of 0.75 s, which is 80 beats per minute.
    EXPECT_FLOAT_EQ(view_.GetWindowSeconds(), 3.75f);
    view_.SetTempo(120.0f, 5.0f);
    // 60 / 120 is 0.5 s per beat, times the 5 beats passed as second argument.
    EXPECT_FLOAT_EQ(view_.GetWindowSeconds(), 2.5f);
    EXPECT_FLOAT_EQ(view_.GetBeatSeconds(), 0.5f);
}

TEST_F(SIDViewTest, RegisterWritesParkTheRunningClockThread)
{
    SystemClock clock(nullptr);
    clock.AttachSystem(c64_.get(), 0);
    // The view must know the clock before the thread starts, as it can hold back only a clock it
    // was given.
    view_.SetChip(sid_, c64_.get(), &clock);
    clock.SetSpeed(999.0f);
    clock.Start();
    for (int i = 0; i < 200; ++i) {
        // The cutoff is spread over two registers, so a write takes more than one access. Reading
        // it back at once, while the thread goes on running, must give the same number each time.
        view_.SetCutoff(i);
        EXPECT_EQ(view_.GetCutoff(), i);
    }
    clock.Stop();
    // The thread must have ended before the machine is detached and the local clock destroyed.
    clock.Join();
    clock.DetachSystem(0);
}

// ---------------------------------------------------------------- SID views

TEST_F(SIDViewTest, EnvelopeWithShortestTimes)
{
    zarn::panels::SidValues values;
    values.registers[0x05] = 0x00;
    values.registers[0x06] = 0x80;  // sustain 8, release 0
    RecordingPanelDrawer d;
    view_.DrawEnvelope(d, values, 0);
    // One line each for attack, decay, sustain and release, in that order.
    ASSERT_EQ(d.lines.size(), 4u);
    // a = 2, d = 6, r = 6 ms; the sustain is drawn 20 long: 34 in all over 300 pixels.
    EXPECT_NEAR(d.lines[0].to.x, 17.647f, 0.01f);
    EXPECT_FLOAT_EQ(d.lines[0].to.y, 0.0f);
    // The curve is 45 high with the peak at 0. Sustain 8 of 15 lies at 45 * (1 - 8 / 15) = 21.
    EXPECT_FLOAT_EQ(d.lines[1].to.y, 21.0f);
    EXPECT_TRUE(d.lines[2].dashed);
    EXPECT_NEAR(d.lines[3].to.x, 300.0f, 0.01f);
    EXPECT_EQ(d.lines[0].ink, PanelInk::DimGrey);
    EXPECT_FLOAT_EQ(d.lines[0].width, 2.0f);
    ASSERT_TRUE(d.FindText("2ms"));
    // The time text starts in the middle of the attack, at half of 17.647.
    EXPECT_NEAR(d.FindText("2ms")->box.left, 8.82f, 0.01f);
    EXPECT_NEAR(d.FindText("2ms")->box.top, 45.0f - 45.0f * 0.66f, 0.01f);
}

TEST_F(SIDViewTest, NotesByAgeKeyAndLength)
{
    constexpr uint64_t Second = 985248;
    const uint64_t now = 20 * Second;
    RecordingPanelDrawer d;
    // Older than the window of 3.75 s: not drawn.
    view_.DrawNote(d, 7382, now - 3800 * Second / 1000, Second, now, false, 300, 100);
    EXPECT_TRUE(d.Empty());
    // One second old: 80 pixels from the right edge, on A4's row.
    view_.DrawNote(d, 7382, now - Second, 3 * Second / 4, now, false, 300, 100);
    ASSERT_EQ(d.icons.size(), 1u);
    EXPECT_EQ(d.icons[0].id, 423);
    // 300 pixels for 3.75 s make 80 per second, and newer notes lie further right: 300 - 80 = 220.
    // The length of 0.75 s is one beat, hence the quarter note's icon.
    EXPECT_NEAR(d.icons[0].rect.left, 220.0f, 0.01f);
    EXPECT_FLOAT_EQ(d.icons[0].rect.top, view_.KeyRow(57));
    EXPECT_TRUE(d.texts.empty());  // A is a white key
    // The top key is a mark at the top, the bottom key one at the bottom.
    d.Clear();
    view_.DrawNote(d, 65535, now - Second, Second, now, false, 300, 100);
    view_.DrawNote(d, 1, now - Second, Second, now, false, 300, 100);
    ASSERT_EQ(d.fills.size(), 2u);
    // The mark is 8 wide and starts 7 right of where a note's icon would, at 220 + 7. The top one
    // begins at 18, the bottom one ends at the panel's height of 100.
    EXPECT_TRUE(SameRect(d.fills[0].rect, {227, 18, 235, 25}));
    EXPECT_TRUE(SameRect(d.fills[1].rect, {227, 93, 235, 100}));
    // A black key gets its sharp sign.
    d.Clear();
    view_.DrawNote(d, 7940, now - Second, Second, now, false, 300, 100);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0].text, "#");

    // The rows of the lowest and highest key lie outside the 100 high panel, so notes there can't
    // show in their own row and get a mark instead.
    EXPECT_FLOAT_EQ(view_.KeyRow(0), 111.0f);
    EXPECT_FLOAT_EQ(view_.KeyRow(95), -54.0f);
    struct Length {
        double beats;
        int32_t icon;
    };
    // Lengths count in beats of the default tempo. The icons change at the values listed, so 2
    // beats already take the longest icon. A length of zero still gets the shortest one.
    for (const Length& l : {Length{4, 421}, Length{2, 421}, Length{1.5, 422}, Length{1, 423}, Length{0.75, 424},
                            Length{0.5, 425}, Length{0.1, 425}, Length{0, 425}})
        EXPECT_EQ(view_.NoteIcon(static_cast<uint64_t>(l.beats * 0.75 * Second)), l.icon) << l.beats;
}

TEST_F(SIDViewTest, TimelineDrawsThePlayedNote)
{
    RecordingPanelDrawer d;
    uint64_t cycle = 0;
    // The cycle number lives outside the lambda and only grows, so one run continues where the
    // last one ended.
    const auto run = [&](uint64_t cycles) {
        for (uint64_t end = cycle + cycles; cycle < end;)
            sid_->clock(++cycle);
    };
    // These cycles pass before the first draw, so the recording starts in the middle of a running
    // machine and not at cycle 0.
    run(300000);
    view_.DrawMidiTimeline(d, false, 300, 100);  // starts the note recording
    EXPECT_EQ(d.lines.size(), 10u);                  // the staves
    EXPECT_TRUE(d.icons.empty());
    EXPECT_FALSE(sid_->isMidiFileRecording());
    // The timeline records notes for itself. That mustn't look like a recording to a MIDI file, so
    // the two are told apart here.
    EXPECT_NE(sid_->getMidiEndCycle(), 0u);
    // (The power-on frequency is $1CD6: a write of the same value is no event.)
    set(0x00, 0x00);
    set(0x01, 0x1D);
    set(0x04, 0x21);
    // One beat of 0.75 s is 738,936 cycles, and the run is rounded up a little.
    run(739000);  // one beat at 80 beats per minute
    set(0x04, 0x20);
    // A few more cycles let the chip take in the closed gate, which ends the note and gives it a
    // length to draw.
    run(10);
    d.Clear();
    view_.DrawMidiTimeline(d, false, 300, 100);
    ASSERT_EQ(d.icons.size(), 1u);
    EXPECT_EQ(d.icons[0].id, 423);  // a quarter note
    // The frequency $1D00 is 7424, or 436 Hz on a PAL machine. The nearest key is A4, number 57.
    EXPECT_FLOAT_EQ(d.icons[0].rect.top, view_.KeyRow(57));
}

TEST_F(SIDViewTest, ClipLineIsRedForOneDrawOnly)
{
    // The huge gain makes the output exceed its limits with certainty, so clipping doesn't depend
    // on the exact shape of the wave.
    sid_->setMasterGain(1.0e7);
    set(0x18, 0x0F);
    set(0x00, 0x00);
    set(0x01, 0x10);
    set(0x05, 0x00);
    set(0x06, 0xF0);
    set(0x04, 0x21);
    // About 40 ms of sound, enough to fill the wave view. The attack and decay are at their
    // shortest and the sustain is full, so the voice is loud for nearly all of it.
    for (uint64_t c = 1; c < 40000; ++c)
        sid_->clock(c);
    // The registers stay blank here: the clipping and the wave come from the chip itself, not from
    // these values.
    zarn::panels::SidValues values;
    RecordingPanelDrawer first, second;
    view_.DrawVoices(first, values, 300);
    // The first draw uses up the mark that the output clipped. No cycles run in between, so the
    // second draw finds nothing new and goes back to grey.
    view_.DrawVoices(second, values, 300);
    // The two dashed lines are the output's limits. The solid lines are filtered out so that the
    // checks can index the limits directly.
    const auto dashed = [](const RecordingPanelDrawer& d) {
        std::vector<RecordingPanelDrawer::LineCall> out;
        for (const auto& l : d.lines)
            if (l.dashed)
                out.push_back(l);
        return out;
    };
    const auto a = dashed(first), b = dashed(second);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // Which limit is passed depends on the wave, so either one in red will do.
    EXPECT_TRUE(a[0].ink == PanelInk::Red || a[1].ink == PanelInk::Red);
    EXPECT_EQ(b[0].ink, PanelInk::Grey);
    EXPECT_EQ(b[1].ink, PanelInk::Grey);
    EXPECT_FLOAT_EQ(a[1].from.y, 80.0f);
    // The wave: lines of the gradient up to the right edge.
    size_t wave = 0;
    for (const auto& l : first.lines)
        if (l.ink == PanelInk::Wave) {
            ++wave;
            EXPECT_LT(l.from.x, 295.0f);
        }
    // The exact count pins down both the spacing of the lines and the place where the wave stops.
    EXPECT_EQ(wave, 148u);
}

TEST_F(SIDViewTest, VoiceIconsByWaveformAndGate)
{
    zarn::panels::SidValues values;
    values.registers[0x04] = 0x11;  // triangle, gate
    // Two waveform bits are set but only one icon fits, so this also checks which one wins.
    values.registers[0x0B] = 0x60;  // sawtooth and pulse: sawtooth comes first
    values.registers[0x12] = 0x00;  // none
    RecordingPanelDrawer d;
    view_.DrawVoices(d, values, 300);
    // The third voice has no waveform and so no icon. The second keeps its icon although its gate
    // is closed.
    ASSERT_EQ(d.icons.size(), 2u);
    EXPECT_EQ(d.icons[0].id, 384);
    EXPECT_FLOAT_EQ(d.icons[0].opacity, 1.0f);
    // The box lies above the panel's top, from -29 to -4, in the title line of the element.
    EXPECT_TRUE(SameRect(d.icons[0].rect, {200, -29, 225, -4}));
    EXPECT_EQ(d.icons[1].id, 383);
    // A closed gate dims the icon to 0.4 and leaves the sawtooth recognizable.
    EXPECT_FLOAT_EQ(d.icons[1].opacity, 0.4f);
}

// ---------------------------------------------------------------- the application

class PanelApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        // The variable names the user's documents folder. It is set before any application object
        // is built, so that a folder looked up through it lies in the scratch directory.
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }
    std::filesystem::path scratch_;
};

TEST_F(PanelApplicationTest, HeightsByElement)
{
    ArgumentMap none;
    MainApplication app(none);
    struct Case {
        int32_t id;
        float height;
    };
    // The last two ids have no panel and must give a height of 0. The drives and the envelopes
    // share one height within their group.
    for (const Case& c : {Case{1231, 80}, Case{1256, 50}, Case{1258, 50}, Case{1292, 60}, Case{1293, 60},
                          Case{1326, 168}, Case{1351, 62}, Case{1402, 100}, Case{1522, 120}, Case{1528, 62},
                          Case{1547, 110}, Case{1291, 0}, Case{1259, 0}}) {
        auto element = std::make_shared<ZARNMenu::GUIElementDraw>(nullptr, c.id, "panel", 0);
        EXPECT_FLOAT_EQ(app.GetDrawHeight(element), c.height) << c.id;
    }
    RecordingPanelDrawer d;
    app.DrawPanel(1291, d, 300, 0, 1000);
    // An id without a panel draws nothing and isn't an error.
    EXPECT_TRUE(d.Empty());
}

TEST_F(PanelApplicationTest, RunningMachinePublishesWhatThePanelsShow)
{
    testing::internal::CaptureStdout();
    auto app = zarn::test::StartApplication({});
    ASSERT_TRUE(app->InitDrives());
    testing::internal::GetCapturedStdout();
    // The cycles run on this thread and are finished when the call returns, so the values read
    // below can't change during the test.
    app->GetClock()->RunCycles(200000);  // several frames
    const zarn::panels::PanelValues values = app->GetPanelValues();
    ASSERT_TRUE(values.machine);
    // Values are published at a frame's end, so the cycle may lag behind the 200,000 run. A PAL
    // frame has 19,656 cycles, which keeps the lag well below the 100,000 allowed.
    EXPECT_GT(values.cpu.cycle, 100000u);
    EXPECT_LE(values.cpu.cycle, 200000u);
    EXPECT_TRUE(values.drives[0].present);

    RecordingPanelDrawer d;
    app->DrawPanel(1522, d, 300, 120, 5000);
    ASSERT_FALSE(d.texts.empty());
    // The draw must use the published cycle, not a live one. The rest of the line depends on the
    // rate and isn't compared.
    EXPECT_EQ(d.texts[0].text.rfind("Cycle " + std::to_string(values.cpu.cycle) + " ", 0), 0u) << d.texts[0].text;

    // The drive's notifications keep the drive panel's status.
    const int32_t halfTrack = 35;
    // The second argument is the drive's device number: 8 is kept under index 0 and 9 under index
    // 1.
    app->OnInfo(DiscDrive1541::InfoHalfTrack, 8, &halfTrack, sizeof halfTrack);
    const uint8_t on = 1, off = 0;
    app->OnInfo(DiscDrive1541::InfoPower, 9, &on, 1);
    app->OnInfo(DiscDrive1541::InfoPower, 8, &off, 1);
    EXPECT_EQ(app->GetDriveStatus(0).halfTrack, 35);
    // Drive 9 got a power message but no track message, so its half track is still 255, the value
    // for no track.
    EXPECT_EQ(app->GetDriveStatus(1).halfTrack, 255);
    EXPECT_FALSE(app->GetDriveStatus(0).power);
    EXPECT_TRUE(app->GetDriveStatus(1).power);
    d.Clear();
    // Panel 1292 belongs to the first drive, so it shows half track 35 as 18#.
    app->DrawPanel(1292, d, 300, 60, 5000);
    bool track = false;
    for (const auto& t : d.texts)
        track |= t.text.rfind("18# ", 0) == 0;
    EXPECT_TRUE(track);
}

// The SID voices view and the MIDI timeline draw into their elements' title lines:
// the waveform of each voice and the time left of a MIDI file recording. Drawn as the
// window draws the open menu, with the shipped menu and its icons, each shows there.
TEST_F(PanelApplicationTest, TheWaveformIconsAndTheTimeLeftShowInTheTitleLines)
{
    testing::internal::CaptureStdout();
    auto app = zarn::test::StartApplicationWithMenu({});
    testing::internal::GetCapturedStdout();
    app->InitSIDMenu();
    ZARNMenu::GUIManager* menu = app->GetGUIManager();
    menu->ProcessEvents();
    constexpr int Width = 1024, Height = 768;
    zarn::test::CanvasPicture picture(Width, Height);
    // The renderer draws on this picture's context, so it has to be released before the picture
    // goes away at the end of the test.
    ASSERT_TRUE(app->CreateGUIRenderer(picture.Context()));

    // The menu drawn on the page of the element, with the focus on a neighbour of it
    // (a focused element's frame lies closer around it); the element's top-left corner.
    struct Drawn {
        // The -1 remains if the element isn't found among the drawn items. The ASSERT_GE checks
        // below use it to tell a wrong page from a missing icon.
        int x = -1, y = -1;
        std::vector<uint32_t> pixels;
    };
    const auto draw = [&](int32_t id, int32_t neighbour) {
        Drawn drawn;
        // Setting the focus also chooses which page of the menu is drawn, so the neighbour must be
        // on the same page as the element.
        EXPECT_TRUE(menu->FindElement(neighbour)->SetFocus());
        // Twice, as the window draws frame after frame: a page's first drawing lays out
        // the custom elements' heights.
        for (int frame = 0; frame < 2; ++frame) {
            picture.Clear();
            app->RenderGUI(picture.Context(), Width, Height);
        }
        // The areas describe the last frame drawn, so they are read after rendering.
        for (const ZARNMenu::MenuHitArea& area : app->GetGUIRenderer()->GetItemHitAreas())
            if (area.element->GetId() == id) {
                // The panel's box lies 4 around the element's.
                drawn.x = static_cast<int>(std::lround(area.rect.rect.left)) + 4;
                drawn.y = static_cast<int>(std::lround(area.rect.rect.top)) + 4;
            }
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                drawn.pixels.push_back(picture.Pixel(x, y));
        return drawn;
    };
    // Pixels that changed between two drawings in a box relative to the element.
    const auto changed = [&](const Drawn& before, const Drawn& after, int left, int top, int right, int bottom) {
        // The two pictures can be compared pixel by pixel only if the element stayed in place. A
        // shifted layout would otherwise count as a change.
        EXPECT_EQ(before.x, after.x);
        EXPECT_EQ(before.y, after.y);
        int count = 0;
        // The box is cut to the picture, as it may reach past an edge and the pixel index isn't
        // checked.
        for (int y = std::max(after.y + top, 0); y < std::min(after.y + bottom, Height); ++y)
            for (int x = std::max(after.x + left, 0); x < std::min(after.x + right, Width); ++x)
                count += before.pixels[static_cast<size_t>(y * Width + x)] !=
                         after.pixels[static_cast<size_t>(y * Width + x)];
        return count;
    };

    // Voice 1 silent, then playing a triangle: its icon in the title line (28 high),
    // 200 to 225 across. The view reads the registers the machine publishes per frame.
    constexpr int32_t Voices = 1231, FilterPage = 1230, Timeline = 1402, StartMidiFile = 1403;
    SID6581& sid = *app->GetComputer()->getSID();
    sid.poke(SID6581::StartAddress + 4, 0x00);
    // More than two PAL frames of 19,656 cycles, so at least one frame ends after the write and
    // publishes the new register.
    app->GetClock()->RunCycles(45000);
    ASSERT_EQ(app->GetPanelValues().sid.registers[4], 0x00);
    const Drawn silent = draw(Voices, FilterPage);
    ASSERT_GE(silent.x, 0) << "the voices view is not on its page";
    sid.poke(SID6581::StartAddress + 4, 0x11);
    app->GetClock()->RunCycles(45000);
    ASSERT_EQ(app->GetPanelValues().sid.registers[4], 0x11);
    const Drawn playing = draw(Voices, FilterPage);
    // The box has 25 * 27 = 675 pixels. More than 40 changed ones mean a drawn shape and not a few
    // stray edge pixels.
    EXPECT_GT(changed(silent, playing, 200, 0, 225, 27), 40) << "no waveform icon in the title line";

    // A MIDI file started from its menu entry: the time left, 200 to 280 across.
    app->GetSettings()->AddMap("Recording")->SetWString("RecordingPath", scratch_.string());
    const Drawn idle = draw(Timeline, StartMidiFile);
    ASSERT_GE(idle.x, 0) << "the timeline is not on its page";
    // The drawing above left the focus on the start entry, so the key press goes to it.
    app->OnKey(ZARNMenu::VK_RETURN, true);
    app->OnKey(ZARNMenu::VK_RETURN, false);
    ASSERT_TRUE(sid.isMidiFileRecording());
    const Drawn recording = draw(Timeline, StartMidiFile);
    EXPECT_GT(changed(idle, recording, 200, 0, 280, 27), 20) << "no time left in the title line";
    // In dark red.
    int red = 0;
    for (int y = recording.y; y < recording.y + 27; ++y)
        for (int x = recording.x + 200; x < recording.x + 280; ++x) {
            // The colour bytes lie with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
            const uint32_t p = recording.pixels[static_cast<size_t>(y * Width + x)];
            const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                      b = static_cast<int>(p & 0xFF);
            // Red must exceed both other channels by more than 30. Grey and black edge pixels have
            // nearly equal channels and don't count.
            red += r > g + 30 && r > b + 30;
        }
    EXPECT_GT(red, 10);
    menu->ProcessEvents();  // the stop entry is enabled
    ASSERT_TRUE(menu->FindElement(1404)->SetFocus());
    app->OnKey(ZARNMenu::VK_RETURN, true);
    app->OnKey(ZARNMenu::VK_RETURN, false);
    // The renderer goes first, while the picture it draws on still exists. The SID menu is
    // released to match InitSIDMenu at the start.
    app->ReleaseGUIRenderer();
    app->ReleaseSIDMenu();
}

// While paused the emulation thread sits at the pause gate and no frame ends: the
// processor panel must still follow the pause and every single step.
TEST_F(PanelApplicationTest, TheProcessorPanelFollowsAPauseAndEachStepThread)
{
    testing::internal::CaptureStdout();
    auto app = zarn::test::StartApplication({"-warp"});
    ASSERT_TRUE(app->StartClock());
    testing::internal::GetCapturedStdout();
    using zarn::test::WaitUntil;
    // Waits for the first published frame, so that the pause falls into a running program and not
    // into the start.
    ASSERT_TRUE(WaitUntil([&] { return app->GetPanelValues().cpu.cycle > 0; }));
    SystemTrace& trace = app->GetComputer()->getTrace();
    trace.SetPaused(true, "test");
    // The pause shows at once: the C64 publishes where it stands before it waits at
    // the gate, away from a frame end, and nothing changes while it waits.
    ASSERT_TRUE(WaitUntil([&] { return trace.IsWaitingAtGate(); }));
    zarn::panels::CpuValues shown = app->GetPanelValues().cpu;
    // The machine's own counter can be compared here because the emulation thread stands at the
    // gate and doesn't advance it.
    EXPECT_EQ(shown.cycle, app->GetComputer()->getCycle()) << "published at the gate";
    // The second round shows that the machine really returned to the gate after the first step and
    // can be stepped again.
    for (int step = 0; step < 2; ++step) {
        const zarn::panels::CpuValues before = shown;
        trace.Step();  // what the "Single step" button does to a paused C64
        // Stepped (the cycle moved) and back at the gate: what it published there stays.
        EXPECT_TRUE(WaitUntil([&] { return app->GetPanelValues().cpu.cycle != before.cycle && trace.IsWaitingAtGate(); }))
            << "step " << step;
        shown = app->GetPanelValues().cpu;
        // At least one cycle must have passed, and fewer than 100, so the gate didn't let a longer
        // stretch of the program through.
        EXPECT_GT(shown.cycle, before.cycle);
        EXPECT_LT(shown.cycle, before.cycle + 100) << "one instruction, maybe with an interrupt's start";
    }
    // The pause is lifted first, so that the thread leaves the gate and can see the request to
    // stop.
    trace.SetPaused(false, "test");
    app->StopSystem();
    app->WaitForEmulation();
}

TEST_F(PanelApplicationTest, PanelsDrawWhileTheMachineRunsThread)
{
    testing::internal::CaptureStdout();
    auto app = zarn::test::StartApplication({"-warp"});
    ASSERT_TRUE(app->InitDrives());
    app->InitSIDMenu();
    ASSERT_TRUE(app->StartClock());
    testing::internal::GetCapturedStdout();
    // A slow (sanitizer) build takes a while for the first frames.
    for (int wait = 0; wait < 600 && !app->GetPanelValues().machine; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Every panel and view, drawn on this thread from what the emulation publishes,
    // while the SID menu writes registers through the clock's pause.
    uint64_t lastCycle = 0;
    // The ticks advance by 50 per round, from 10000 to 19950. That is over the disc's 40 ms and
    // adds up to several rate measurements, so the time-dependent paths run too.
    for (int i = 0; i < 200; ++i) {
        RecordingPanelDrawer d;
        for (int32_t id : {1522, 1547, 1528, 1351, 1292, 1293, 1231, 1256, 1257, 1258, 1402})
            app->DrawPanel(id, d, 300, 100, 10000 + 50 * static_cast<uint64_t>(i));
        // The write comes from this thread while the emulation runs on its own. The value read
        // back must be this round's, not a mixture with the last.
        app->GetSIDView().SetCutoff(i);
        EXPECT_EQ(app->GetSIDView().GetCutoff(), i);
        lastCycle = app->GetPanelValues().cpu.cycle;
    }
    EXPECT_GT(lastCycle, 0u);
    app->StopSystem();
    // The menu is released only after the emulation thread has ended, because until then the
    // thread may still be using the chip.
    app->WaitForEmulation();
    app->ReleaseSIDMenu();
}

}  // namespace
