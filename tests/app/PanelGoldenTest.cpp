// Each custom-drawn panel rendered headless on an image surface with the menu
// renderer's fonts, brushes and the program's icons, compared with its golden PNG
// (tests/app/golden/panel-<id>.png) with a small tolerance for font rendering.
// ZARN_UPDATE_GOLDEN=1 writes the pictures as the new golden files instead.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "CanvasPicture.h"
#include "MenuStart.h"
#include "PngPicture.h"
#include "RecordingPanelDrawer.h"
#include "TestSupport.h"
#include "app/CanvasPanelDrawer.h"
#include "app/SIDViewRenderer.h"
#include "app/StatusPanels.h"
#include "machine/SID6581.h"
#include "menu/GUIElementRendererBase.h"

namespace {

using zarn::panels::PanelDrawer;
using zarn::panels::StatusPanels;

// A test fills a plain struct with machine values and hands check() a callback that draws one
// panel from it. check() renders that panel, writes the picture to the scratch directory, reads it
// and the golden file back through the same PNG reader and counts the pixels that differ. Where
// the picture depends on earlier draws, the test first draws the same panel object into a
// recording sink, so that its kept state is in place for the compared draw. Tick times are fixed
// numbers passed in by the tests, which keeps rates and angles repeatable.
constexpr float PanelLeft = 10.0f;
constexpr float PanelTop = 32.0f;  // below the element's title line
constexpr float PanelWidth = 300.0f;

class PanelGoldenTest : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = zarn::test::scratchDir(); }

    // Draws a panel of the given height and compares it with its golden picture.
    void check(int32_t id, float height, const std::function<void(PanelDrawer&)>& draw)
    {
        const int width = static_cast<int>(PanelLeft * 2 + PanelWidth);
        // The panel starts 32 below the top and has 8 spare below it: a height of 120 gives a
        // picture of 32 + 120 + 8 = 160 rows, 320 wide.
        const int pictureHeight = static_cast<int>(PanelTop + height + 8);
        zarn::test::CanvasPicture picture(width, pictureHeight);
        picture.canvas.Clear({0.752941f, 0.752941f, 0.752941f, 1.0f});
        ZARNMenu::GUIElementRendererBase renderer(nullptr, zarn::test::ProgramFolder() / "icons");
        // A failed ASSERT leaves check() only. The calling test goes on, so its later check()
        // calls still run.
        ASSERT_GE(renderer.CreateResources(&picture.canvas), 0);
        {
            // The drawer has its own scope so that its destructor has run before the surface is
            // flushed and written.
            zarn::panels::CanvasPanelDrawer drawer(renderer, picture.canvas, PanelLeft, PanelTop);
            draw(drawer);
        }
        // The id is part of the name because one test may check several panels into the same
        // scratch directory.
        const std::filesystem::path drawn = scratch_ / ("panel-" + std::to_string(id) + ".png");
        cairo_surface_flush(cairo_get_target(picture.Context()));
        ASSERT_EQ(cairo_surface_write_to_png(cairo_get_target(picture.Context()), drawn.c_str()), CAIRO_STATUS_SUCCESS);

        const std::filesystem::path golden =
            std::filesystem::path(ZARN_PANEL_GOLDEN_DIR) / ("panel-" + std::to_string(id) + ".png");
        // Only the exact value "1" updates. The null test comes first because a std::string can't
        // be built from an unset variable. In this mode nothing is compared, so a changed picture
        // doesn't fail.
        if (const char* update = std::getenv("ZARN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
            std::filesystem::copy_file(drawn, golden, std::filesystem::copy_options::overwrite_existing);
            return;
        }
        zarn::test::Picture expected, actual;
        ASSERT_TRUE(zarn::test::ReadPng(golden, expected))
            << golden << " is missing: run with ZARN_UPDATE_GOLDEN=1 to make it";
        ASSERT_TRUE(zarn::test::ReadPng(drawn, actual));
        // The loop below indexes both pixel arrays with one counter, so equal sizes must be
        // established first.
        ASSERT_EQ(actual.width, expected.width);
        ASSERT_EQ(actual.height, expected.height);
        // Counts pixels, not channels. A 320 by 160 picture has 51200 pixels and may have 51200 /
        // 200 = 256 of them off.
        size_t off = 0;
        for (size_t i = 0; i < actual.pixels.size(); ++i) {
            const uint32_t a = actual.pixels[i], e = expected.pixels[i];
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((e >> shift) & 0xFF);
                // A channel may differ by 48 either way: 192 against 144 passes, 192 against 143
                // doesn't. One bad channel settles the pixel, so the break keeps it from being
                // counted twice.
                if (d > 48 || d < -48) {
                    ++off;
                    break;
                }
            }
        }
        // Anti-aliasing and hinting may move a few edge pixels; a wrong shape moves hundreds.
        EXPECT_LE(off, actual.pixels.size() / 200) << "panel " << id << ": " << off << " pixels differ; see " << drawn;
    }

    std::filesystem::path scratch_;
};

TEST_F(PanelGoldenTest, Processor)
{
    StatusPanels panels;
    zarn::test::RecordingPanelDrawer sink;
    zarn::panels::CpuValues cpu;
    cpu.opcode = 0xAD;
    cpu.a = 0x41, cpu.x = 0x02, cpu.y = 0xFF, cpu.s = 0xF3;
    cpu.z = true, cpu.i = true;
    cpu.irqPending = true;
    for (int i = 0; i < 5; ++i) {
        // Five different counters three bytes apart, $E5CD to $E5D9, fill the instruction history.
        // The ticks lie 1001 apart, so each later draw also measures the rate anew.
        cpu.pc = static_cast<uint16_t>(0xE5CD + 3 * i);
        cpu.operands = {static_cast<uint8_t>(0x10 * i), 0xDC};
        cpu.cycle = 985249u * static_cast<uint64_t>(i + 1);
        // The fifth set of values isn't drawn here. It stays in cpu after the loop and is drawn
        // once, into the compared picture.
        if (i < 4)
            panels.DrawCpuPanel(sink, cpu, false, 2000u + 1001u * i);
    }
    check(1522, 120, [&](PanelDrawer& d) { panels.DrawCpuPanel(d, cpu, false, 2000u + 1001u * 4); });
}

TEST_F(PanelGoldenTest, KeyboardPorts)
{
    StatusPanels panels;
    zarn::panels::PortValues ports;
    // Rows 1 and 4 and columns 0 and 7 give four crossings. The port values agree with them: $ED
    // has bits 1 and 4 low, $7E bits 0 and 7.
    ports.pressedRows = 0x12;
    ports.pressedColumns = 0x81;
    ports.portB = 0xED;
    ports.ddrA = 0xFF;
    ports.latchA = 0x7E;
    check(1547, 110, [&](PanelDrawer& d) { panels.DrawCiaPortsPanel(d, ports, true, 50000); });
}

TEST_F(PanelGoldenTest, Recorder)
{
    StatusPanels panels;
    zarn::panels::RecorderValues r;
    r.streamBytes = 5u << 20;
    r.frames = 3000;
    r.drive8Tracks = 12;
    r.state = RecorderState::Replaying;
    r.mode = PlaybackMode::Playing;
    // Cycles count as microseconds here, so this is 72.5 s, shown as 1:12.500.
    r.sinceStart = 72500000;
    check(1528, 62, [&](PanelDrawer& d) { panels.DrawRecorderPanel(d, r, true, PanelWidth); });
}

TEST_F(PanelGoldenTest, Midi)
{
    StatusPanels panels;
    zarn::panels::MidiValues m;
    m.channel = 10;
    m.sidShown = true;
    m.sidTitle = "MIDI to SID";
    m.transposes = {0, 12, -5};
    m.controlChannels = {1, -1, 0};
    m.playChannels = {2, 3, 16};
    check(1351, 62, [&](PanelDrawer& d) { panels.DrawMidiPanel(d, m, PanelWidth); });
}

TEST_F(PanelGoldenTest, Drive)
{
    StatusPanels panels;
    zarn::panels::DriveStatus status;
    status.power = status.led = status.motor = true;
    status.halfTrack = 35;
    status.discName = "TEST DISC, 2A";
    zarn::panels::DriveValues drive;
    drive.sector = 7;
    drive.headMode = 1;
    drive.writeProtected = drive.discModified = true;
    zarn::test::RecordingPanelDrawer sink;
    // This draw at 1000 turns the disc to 20 degrees. The compared one comes 100 ms later, past
    // the 40 ms limit, and shows it at 40.
    panels.DrawDriveStatusPanel(sink, status, drive, 1000);
    check(1292, 60, [&](PanelDrawer& d) { panels.DrawDriveStatusPanel(d, status, drive, 1100); });
}

TEST_F(PanelGoldenTest, TemplateEditor)
{
    StatusPanels panels;
    zarn::panels::TemplatePanelValues v;
    v.present = true;
    v.layerName = "Sprites behind";
    v.modeName = "Rotate Y";
    v.layerExists = true;
    v.transparent1 = "Black";
    v.transparent2 = "none";
    v.groupSelected = true;
    v.groupPosition = 1, v.groupCount = 2;
    v.groupName = "Tree";
    v.xScale1 = 1.0f, v.yScale1 = 0.5f, v.xScale2 = 1.25f, v.yScale2 = 2.0f;
    v.zExpand = 12;
    v.xTranspose = 300, v.yTranspose = 375, v.zTranspose = 4;
    v.xRot = 0, v.yRot = 45, v.zRot = 180;
    v.left = 20, v.top = 180, v.right = 60, v.bottom = 100;
    check(1326, 168, [&](PanelDrawer& d) { panels.DrawTemplatePanel(d, v, {}, PanelWidth); });
}

TEST_F(PanelGoldenTest, SidVoicesEnvelopeAndTimeline)
{
    SID6581 sid("SID", nullptr, nullptr);
    SIDViewRenderer view;
    view.SetChip(&sid, nullptr, nullptr);
    zarn::panels::SidValues values;
    // Pulse with gate, triangle without gate and noise with gate, so that the voices differ in
    // both icon and opacity.
    values.registers[0x04] = 0x41;
    values.registers[0x0B] = 0x10;
    values.registers[0x12] = 0x81;
    values.registers[0x05] = 0x24;
    values.registers[0x06] = 0xA6;
    check(1231, 80, [&](PanelDrawer& d) { view.DrawVoices(d, values, PanelWidth); });
    check(1256, 50, [&](PanelDrawer& d) { view.DrawEnvelope(d, values, 0); });
    constexpr uint64_t Second = 985248;
    // Every note below starts at most 3 s before this moment, inside the default window of 3.75 s.
    // Older notes wouldn't be drawn.
    const uint64_t now = 10 * Second;
    check(1402, 100, [&](PanelDrawer& d) {
        view.DrawMidiTimeline(d, false, PanelWidth, 100);  // the staves
        view.DrawNote(d, 7382, now - 3 * Second, 2 * Second, now, false, PanelWidth, 100);
        view.DrawNote(d, 4456, now - 2 * Second, Second, now, false, PanelWidth, 100);
        view.DrawNote(d, 7940, now - Second, Second / 2, now, false, PanelWidth, 100);
        view.DrawNote(d, 2650, now - Second / 3, Second / 8, now, false, PanelWidth, 100);
        view.DrawNote(d, 65535, now - Second / 5, Second / 8, now, false, PanelWidth, 100);
    });
}

}  // namespace
