// Layer geometry and the template editor's operations: where the base relief lies,
// what a group's transform does to its rectangle, and how the edit operations keep
// the edit rectangle, the fields and the selection within their limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>

#include "TemplateSupport.h"
#include "TestSupport.h"

namespace {

using namespace LayerGeometry;
using zarn::test::TemplateFixture;
using zarn::test::Vertex;

constexpr float Near = 1e-5f;
// The tables add 0.005 in single precision 300 or more times: positions drift from the
// exact values by about 1e-5.
constexpr float Drift = 5e-5f;

TEST(LayerGeometryTest, BaseReliefSpansTheLayerImageWithWallsOnlyAtItsBorder)
{
    TemplateFixture f;
    const float* block = f.templ.GetBlock(0);
    // Pixel (0, 0) is the lower-left corner.
    EXPECT_NEAR(Vertex(block, 0, 0, 0)[0], -1.0f, Drift);
    EXPECT_NEAR(Vertex(block, 0, 0, 0)[1], -0.625f, Drift);
    EXPECT_NEAR(Vertex(block, 0, 0, 3)[0], -0.995f, Drift);
    EXPECT_NEAR(Vertex(block, 0, 0, 3)[1], -0.62f, Drift);
    EXPECT_NEAR(Vertex(block, 399, 249, 3)[0], 1.0f, Drift);
    EXPECT_NEAR(Vertex(block, 399, 249, 3)[1], 0.625f, Drift);
    // The first record of the block is the top row's first pixel.
    EXPECT_EQ(Record(block, 0, 249), block);
    // Layer n from -0.025 n (front) to 0.025 - 0.025 n (back).
    for (int32_t layer = 0; layer < 4; ++layer) {
        const float* b = f.templ.GetBlock(layer);
        EXPECT_NEAR(Vertex(b, 7, 7, 0)[2], -0.025f * layer, Drift);
        EXPECT_NEAR(Vertex(b, 7, 7, 4)[2], 0.025f - 0.025f * layer, Drift);
    }
    // The octagon is the square with its corners cut by a third of a step.
    EXPECT_NEAR(Vertex(block, 0, 0, 8)[1], -0.62f - 0.005f / 3, Drift);
    EXPECT_NEAR(Vertex(block, 0, 0, 9)[0], -1.0f + 0.005f / 3, Drift);
    // Flags above, right, below, left in the w of vertices 0..3.
    struct Case {
        int32_t x, y;
        std::array<float, 4> flags;
    };
    for (const Case& c : {Case{0, 0, {1, 1, 0, 0}}, Case{399, 249, {0, 0, 1, 1}}, Case{200, 100, {1, 1, 1, 1}},
                          Case{399, 0, {1, 0, 0, 1}}}) {
        for (int32_t side = 0; side < 4; ++side)
            EXPECT_EQ(Vertex(block, c.x, c.y, side)[3], c.flags[static_cast<size_t>(side)])
                << c.x << "," << c.y << " side " << side;
    }
}

// Pixel (x, y) of the rectangle left..right x bottom..top, and the ring round it.
bool inside(int32_t x, int32_t y, int32_t l, int32_t r, int32_t b, int32_t t)
{
    return x >= l && x <= r && y >= b && y <= t;
}

TEST(LayerGeometryTest, AGroupAtItsDefaultPlaceOnlyCutsItsRectangleLoose)
{
    TemplateFixture f;
    const std::vector<float> base = zarn::test::CopyOfBlocks(f.templ.GetBlock(2), BlockFloats);
    f.templ.SelectLayer(2);
    f.templ.SelectAll(true);  // corner pixel (0, 249)
    f.templ.SetShiftReleased(false);
    f.templ.MoveLayerEdgeY(-200);  // top edge to 49, bottom follows
    f.templ.MoveLayerEdgeX(10);    // left edge to 10, right follows
    f.templ.SetShiftReleased(true);
    f.templ.MoveLayerEdgeX(10);   // right edge to 20
    f.templ.MoveLayerEdgeY(-10);  // bottom edge to 39
    LayerGroupPtr g = f.templ.AddLayerGroup(2);
    ASSERT_EQ(std::tie(g->Left, g->Right, g->Bottom, g->Top), std::make_tuple(10, 20, 39, 49));
    EXPECT_STREQ(g->name, "Group 0");
    EXPECT_EQ(std::tie(g->xTranspose, g->yTranspose, g->zTranspose, g->zExpand), std::make_tuple(300, 375, -10, 5));

    const float* block = f.templ.GetBlock(2);
    for (int32_t y = 30; y < 60; ++y)
        for (int32_t x = 0; x < 30; ++x)
            for (int32_t v = 0; v < VerticesPerRecord; ++v) {
                const auto now = Vertex(block, x, y, v);
                const auto was = Vertex(base.data(), x, y, v);
                for (int32_t c = 0; c < 3; ++c)
                    ASSERT_NEAR(now[static_cast<size_t>(c)], was[static_cast<size_t>(c)], Near) << x << "," << y;
                if (v >= 4)
                    continue;
                // The flag of side v is cleared where it faces across the border.
                const int32_t dx = v == 1 ? 1 : v == 3 ? -1 : 0;
                const int32_t dy = v == 0 ? 1 : v == 2 ? -1 : 0;
                const bool crosses = inside(x, y, 10, 20, 39, 49) != inside(x + dx, y + dy, 10, 20, 39, 49);
                EXPECT_EQ(now[3], crosses ? 0.0f : was[3]) << x << "," << y << " side " << v;
            }
}

TEST(LayerGeometryTest, ScaleAndSinglePixelGroupsKeepTheirCentre)
{
    Layer layer(0);
    std::vector<float> block(BlockFloats);
    layer.BuildGeometry(block.data(), Width, Height);

    // xScale 1 at the bottom row to 2 at the top: the top edge is twice as wide.
    LayerGroupPtr g = layer.CreateGroup(100, 60, 110, 50);
    g->xScale2 = 2.0f;
    layer.Rebuild(block.data(), Width, Height);
    const float bottom = Vertex(block.data(), 110, 50, 2)[0] - Vertex(block.data(), 100, 50, 0)[0];
    const float top = Vertex(block.data(), 110, 60, 3)[0] - Vertex(block.data(), 100, 60, 1)[0];
    EXPECT_NEAR(bottom, 11 * 0.005f, Near);
    EXPECT_NEAR(top / bottom, 2.0f, 0.1f);
    // Both edges are centred on the centre column (of its own width in that row).
    const float centre = X(300 + 100 + 5);
    EXPECT_NEAR((Vertex(block.data(), 110, 60, 3)[0] + Vertex(block.data(), 100, 60, 1)[0]) / 2, centre + 0.0105f / 2, Near);
    EXPECT_NEAR((Vertex(block.data(), 110, 50, 2)[0] + Vertex(block.data(), 100, 50, 0)[0]) / 2, centre + 0.005f / 2, Near);

    // A single pixel reaches from its centre one step right and up.
    layer.RemoveGroup(g);
    LayerGroupPtr one = layer.CreateGroup(7, 9, 7, 9);
    one->xTranspose = 500;
    layer.Rebuild(block.data(), Width, Height);
    EXPECT_NEAR(Vertex(block.data(), 7, 9, 0)[0], X(507), Near);
    EXPECT_NEAR(Vertex(block.data(), 7, 9, 3)[0], X(508), Near);
    EXPECT_NEAR(Vertex(block.data(), 7, 9, 3)[1], Y(385), Near);
}

TEST(LayerGeometryTest, ARotatedGroupTurnsAboutTheMiddleOfItsBox)
{
    Layer layer(1);
    std::vector<float> block(BlockFloats);
    // Four columns (an even count): the middle is the line between columns 21 and 22.
    LayerGroupPtr g = layer.CreateGroup(20, 12, 23, 10);
    layer.Rebuild(block.data(), Width, Height);
    const float middleX = X(300 + 22);
    const float middleY = (Y(375 + 10) + Y(375 + 13)) / 2;
    const float middleZ = (Z(-5) + Z(0)) / 2;
    struct Case {
        int32_t LayerTransformGroup::*angle;
        int32_t degrees;
    };
    for (const Case& c : {Case{&LayerTransformGroup::zRot, 180}, Case{&LayerTransformGroup::xRot, 90},
                          Case{&LayerTransformGroup::yRot, 180}}) {
        g->xRot = g->yRot = g->zRot = 0;
        (*g).*c.angle = c.degrees;
        layer.Rebuild(block.data(), Width, Height);
        float sum[3] = {0, 0, 0};
        int32_t n = 0;
        for (int32_t x = 20; x <= 23; ++x)
            for (int32_t y = 10; y <= 12; ++y)
                for (int32_t v = 0; v < 8; ++v, ++n)
                    for (int32_t axis = 0; axis < 3; ++axis)
                        sum[axis] += Vertex(block.data(), x, y, v)[static_cast<size_t>(axis)];
        EXPECT_NEAR(sum[0] / n, middleX, 1e-4f) << c.degrees;
        EXPECT_NEAR(sum[1] / n, middleY, 1e-4f) << c.degrees;
        EXPECT_NEAR(sum[2] / n, middleZ, 1e-4f) << c.degrees;
    }
    // A half turn about z puts the lower-left pixel's corner where the upper-right one was.
    g->xRot = g->yRot = 0;
    g->zRot = 180;
    layer.Rebuild(block.data(), Width, Height);
    EXPECT_NEAR(Vertex(block.data(), 20, 10, 0)[0], X(300 + 24), 1e-4f);
    EXPECT_NEAR(Vertex(block.data(), 20, 10, 0)[1], Y(375 + 13), 1e-4f);
}

TEST(LayerGeometryTest, SelectLayerWrapsAndPicksTheFirstGroup)
{
    TemplateFixture f;
    struct Case {
        int32_t asked, selected;
    };
    for (const Case& c : {Case{4, -1}, Case{-2, 3}, Case{-1, -1}, Case{0, 0}, Case{3, 3}, Case{100, -1}, Case{-50, 3}}) {
        EXPECT_EQ(f.templ.SelectLayer(c.asked), c.selected) << c.asked;
        EXPECT_EQ(f.templ.GetEditState().selectedLayer, c.selected);
    }
    f.templ.SelectLayer(1);
    LayerGroupPtr first = f.templ.AddLayerGroup(1);
    LayerGroupPtr second = f.templ.AddLayerGroup(1);
    first->Right = 300;
    second->Right = 10;
    f.templ.GetLayer(1).SetSelectedGroup(nullptr);
    f.templ.SelectLayer(1);
    EXPECT_EQ(f.templ.GetLayer(1).GetSelectedGroup(), first);
    EXPECT_EQ(f.templ.GetEditState().rect.right, 300) << "the selection is loaded into the edit rectangle";
}

TEST(LayerGeometryTest, EdgeMovesStayOnTheImageAndPushTheOppositeEdge)
{
    TemplateFixture f;
    f.templ.SelectLayer(0);
    f.templ.SelectAll(false);
    f.templ.AddLayerGroup(0);
    f.templ.MoveLayerEdgeX(1);  // right edge at 399 stays
    EXPECT_EQ(f.templ.GetEditState().rect.right, 399);
    f.templ.SetShiftReleased(false);
    f.templ.MoveLayerEdgeX(500);  // left edge past the right one pushes it along
    EXPECT_EQ(f.templ.GetEditState().rect.left, 399);
    EXPECT_EQ(f.templ.GetEditState().rect.right, 399);
    f.templ.MoveLayerEdgeY(-300);  // top edge down past the bottom: both at 0
    EXPECT_EQ(f.templ.GetEditState().rect.top, 0);
    EXPECT_EQ(f.templ.GetEditState().rect.bottom, 0);
    const LayerGroupPtr& g = f.templ.GetLayer(0).GetSelectedGroup();
    EXPECT_EQ(std::tie(g->Left, g->Right, g->Top, g->Bottom), std::make_tuple(399, 399, 0, 0));
    EXPECT_EQ(f.events.events.back(), "update 0 Group 0");
}

TEST(LayerGeometryTest, EnteredNumbersAndStepsKeepEachFieldInItsRange)
{
    TemplateFixture f;
    f.templ.SelectLayer(2);
    LayerGroupPtr g = f.templ.AddLayerGroup(2);
    struct Entry {
        int32_t field, number;
        int32_t LayerTransformGroup::*member;
        int32_t expected;
    };
    for (const Entry& e : {Entry{1, 123, &LayerTransformGroup::xRot, 123}, Entry{1, 400, &LayerTransformGroup::xRot, 123},
                           Entry{4, 400, &LayerTransformGroup::xTranspose, 400},
                           Entry{6, 1000, &LayerTransformGroup::zTranspose, -10},
                           Entry{7, 200, &LayerTransformGroup::zExpand, 200},
                           Entry{7, 201, &LayerTransformGroup::zExpand, 200}}) {
        f.templ.SetEditField(e.field);
        f.templ.StoreEnteredNumber(e.number);
        EXPECT_EQ((*g).*e.member, e.expected) << "field " << e.field << " number " << e.number;
    }
    EXPECT_EQ(f.counter.uploads[2], 1) << "an entered number is not rebuilt or uploaded";

    struct Step {
        int32_t field;
        int32_t LayerTransformGroup::*member;
        int32_t from;
        bool up;
        int32_t to;
    };
    for (const Step& s : {Step{1, &LayerTransformGroup::xRot, 0, false, 359}, Step{2, &LayerTransformGroup::yRot, 359, true, 0},
                          Step{3, &LayerTransformGroup::zRot, 10, true, 11},
                          Step{4, &LayerTransformGroup::xTranspose, 999, true, 999},
                          Step{5, &LayerTransformGroup::yTranspose, 0, false, 0},
                          Step{6, &LayerTransformGroup::zTranspose, -999, false, -999},
                          Step{7, &LayerTransformGroup::zExpand, 200, true, 99},
                          Step{7, &LayerTransformGroup::zExpand, 0, false, 0}}) {
        f.templ.SetEditField(s.field);
        (*g).*s.member = s.from;
        const int32_t uploads = f.counter.uploads[2];
        f.templ.StepLayerValue(s.up);
        EXPECT_EQ((*g).*s.member, s.to) << "field " << s.field << " from " << s.from;
        EXPECT_EQ(f.counter.uploads[2], uploads + 1);
        EXPECT_EQ(f.events.events.back(), "update 2 Group 0");
    }
    f.templ.SetEditField(0);
    const int32_t uploads = f.counter.uploads[2];
    f.templ.StepLayerValue(true);
    EXPECT_EQ(f.counter.uploads[2], uploads) << "no field: nothing";
}

TEST(LayerGeometryTest, GroupSelectionAndRemovalFollowTheList)
{
    TemplateFixture f;
    const std::vector<float> base = zarn::test::CopyOfBlocks(f.templ.GetBlock(3), BlockFloats);
    f.templ.SelectLayer(3);
    LayerGroupPtr a = f.templ.AddLayerGroup(3);
    f.templ.SelectAll(false);
    LayerGroupPtr b = f.templ.AddLayerGroup(3);
    EXPECT_STREQ(b->name, "Group 1");
    a->Right = 50;
    Layer& layer = f.templ.GetLayer(3);
    f.templ.SelectNextGroup(true);  // PgUp wraps from the last to the first
    EXPECT_EQ(layer.GetSelectedGroup(), a);
    EXPECT_EQ(f.templ.GetEditState().rect.right, 50);
    f.templ.SelectNextGroup(false);  // PgDn stays at the first
    EXPECT_EQ(layer.GetSelectedGroup(), a);
    f.templ.SelectNextGroup(true);
    EXPECT_EQ(layer.GetSelectedGroup(), b);
    EXPECT_EQ(f.templ.GetEditState().rect.right, 399);

    f.templ.RemoveSelectedGroup();
    EXPECT_EQ(layer.GetSelectedGroup(), a) << "the selection moves to the first group";
    EXPECT_EQ(f.events.events.back(), "remove 3 Group 1");
    f.templ.RemoveLayerGroup(a);
    EXPECT_EQ(layer.GetSelectedGroup(), nullptr);
    EXPECT_TRUE(layer.GetGroups().empty());
    EXPECT_EQ(0, std::memcmp(base.data(), f.templ.GetBlock(3), BlockBytes)) << "back to the base relief";
    // Removing a group that is no longer in a layer changes nothing.
    const size_t events = f.events.events.size();
    f.templ.RemoveSelectedGroup();
    EXPECT_EQ(f.events.events.size(), events + 1) << "reported with no group";
    EXPECT_EQ(f.events.events.back(), "remove 3 -");
}

TEST(LayerGeometryTest, ResetLeavesEveryLayerWithoutGroupsAndTheVRRoomAtItsDefault)
{
    TemplateFixture f;
    f.templ.SelectLayer(0);
    f.templ.AddLayerGroup(0);
    f.templ.SelectLayer(2);
    f.templ.AddLayerGroup(2);
    f.templ.SetVRWorldTransform({});
    f.templ.SetLayerTransparentColor(2, 1, 5);
    std::vector<int32_t> colours;
    f.templ.ResetTemplate(&colours);
    EXPECT_EQ(colours, (std::vector<int32_t>{-1, -1, -1, -1, -1, 5, -1, -1}));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(f.templ.GetLayer(i).GetGroups().empty());
    EXPECT_EQ(f.templ.GetVRWorldTransform()[0], 3.1415927f);
    EXPECT_EQ(f.templ.GetVRWorldTransform()[4], 1.2f);
    EXPECT_EQ(f.templ.GetVRWorldTransform()[8], 2.5f);
    EXPECT_EQ(f.events.events.back(), "remove 2 Group 0");
}

}  // namespace

// The blocks are built when first read. Edits made before that must give the blocks
// that a template read all along would hold, the edits that change a block in place
// (thickness, a group's reset) and a typed number waiting for the next rebuild included.
TEST(LayerGeometryTest, BlocksReadLateEqualBlocksReadBeforeEveryEdit)
{
    // Layer 1: the whole layer, and a strip of row 249 over it; the whole one selected
    // and moved.
    const auto twoGroups = [](Template3D& t) {
        t.SelectLayer(1);
        t.SelectAll(false);
        t.AddLayerGroup(1);
        t.AddLayerGroup(1);
        t.SelectAll(true);  // the new group: the upper-left pixel, then 61 pixels wide
        t.MoveLayerEdgeX(60);
        t.SelectNextGroup(true);
        t.SetEditField(4);
        t.StepLayerValue(true);
    };
    struct Case {
        const char* name;
        void (*edit)(Template3D&);
    };
    const Case cases[] = {
        {"rebuilt", [](Template3D& t) { t.SetEditField(1), t.StepLayerValue(true); }},
        {"thickness in place", [](Template3D& t) { t.SetEditField(7), t.StepLayerValue(true), t.StepLayerValue(true); }},
        {"group reset in place", [](Template3D& t) { t.ResetSelectedGroup(); }},
        {"typed number waits for a rebuild", [](Template3D& t) { t.SetEditField(6), t.StoreEnteredNumber(40); }},
        {"template reset", [](Template3D& t) { t.ResetTemplate(nullptr); }},
    };
    for (const Case& c : cases) {
        TemplateFixture early, late;
        early.templ.GetBlock(1);  // the other layers keep their base relief
        twoGroups(early.templ);
        twoGroups(late.templ);
        c.edit(early.templ);
        c.edit(late.templ);
        EXPECT_EQ(early.counter.uploads, late.counter.uploads) << c.name;
        EXPECT_EQ(0, std::memcmp(early.templ.GetBlock(1), late.templ.GetBlock(1), BlockBytes)) << c.name;
    }
}

TEST(LayerGeometryTest, BoxBlocksHoldTheBlocksBoxCornersWhetherTheBlockWasBuiltOrNot)
{
    // Layer 2: the whole layer as a group, and over it a thickened strip turned about x
    // and z (edits that rebuild a block only when it was built).
    const auto edits = [](Template3D& t) {
        t.SelectLayer(2);
        t.SelectAll(false);
        t.AddLayerGroup(2);
        t.SelectAll(true);
        t.MoveLayerEdgeX(60);
        t.AddLayerGroup(2)->zExpand = 20;
        for (int32_t field : {1, 3}) {
            t.SetEditField(field);
            t.StepLayerValue(true);
            t.StepLayerValue(true);
        }
    };
    const size_t boxFloats = static_cast<size_t>(BoxVertices) * 4;
    for (const bool builtFirst : {false, true}) {
        TemplateFixture f;
        if (builtFirst)
            f.templ.GetBlock(2);
        edits(f.templ);
        std::vector<float> boxes(static_cast<size_t>(Width) * Height * boxFloats);
        f.templ.GetRecords(2, boxes.data(), BoxVertices);
        const float* block = f.templ.GetBlock(2);
        size_t wrong = 0;
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x)
                wrong += std::memcmp(Record(boxes.data(), x, y, BoxVertices), Record(block, x, y),
                                     boxFloats * sizeof(float)) != 0;
        EXPECT_EQ(wrong, 0u) << (builtFirst ? "built first" : "not built");
        // The turned strip has left its unmoved place.
        EXPECT_GT(std::fabs(Vertex(block, 0, 249, 1)[2] - Z(-10)), Drift);
    }
}

// The menu draws the editor's panel on the headset's thread too, while the desktop's
// frame holds the renderer's lock: the view is read without waiting for that lock, as
// the last change left it.
TEST(LayerGeometryTest, EditorViewIsReadWhileAnotherThreadHoldsTheRenderersLock)
{
    TemplateFixture f;
    f.templ.SelectLayer(2);
    f.templ.SetLayerTransparentColor(2, 0, 6);
    f.templ.SelectAll(false);
    f.templ.AddLayerGroup(2);
    f.templ.SetEditField(5);
    std::unique_lock<std::recursive_mutex> frame(f.lock);
    auto read = std::async(std::launch::async, [&] { return f.templ.GetEditorView(); });
    const bool answered = zarn::test::WaitUntil(
        [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60));
    frame.unlock();
    ASSERT_TRUE(answered) << "the reader waited for the renderer's lock";
    const Template3D::EditorView view = read.get();
    EXPECT_EQ(view.edit.selectedLayer, 2);
    EXPECT_EQ(view.edit.editField, 5);
    EXPECT_EQ(view.transColor1, 6);
    EXPECT_TRUE(view.groupSelected);
    EXPECT_EQ(view.groupPosition, 1);
    EXPECT_EQ(view.groupCount, 1);
    EXPECT_EQ(view.group.Right, Width - 1);
}

// Released blocks are built again from the groups, so only a block that holds what a
// build gives may go: one with a waiting typed number or an in-place edit stays until
// the layer's next rebuild.
TEST(LayerGeometryTest, BlocksAreReleasedOnlyWhenABuildGivesThemBack)
{
    TemplateFixture f;
    EXPECT_TRUE(f.templ.ReleaseBlocks()) << "nothing built: nothing to keep";
    f.templ.SelectLayer(1);
    LayerGroupPtr g = f.templ.AddLayerGroup(1);
    g->zRot = 40;
    f.templ.UpdateSelectedGroup(1);
    const std::vector<float> built = zarn::test::CopyOfBlocks(f.templ.GetBlock(1), BlockFloats);
    ASSERT_TRUE(f.templ.ReleaseBlocks());
    EXPECT_FALSE(f.templ.HasBlocks());
    EXPECT_EQ(zarn::test::CopyOfBlocks(f.templ.GetBlock(1), BlockFloats), built) << "built again the same";

    struct Edit {
        const char* name;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"typed number", [&] { f.templ.SetEditField(3); f.templ.StoreEnteredNumber(90); }},
        {"thickness step", [&] { f.templ.SetEditField(7); f.templ.StepLayerValue(true); }},
        {"group reset", [&] { f.templ.ResetSelectedGroup(); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply();
        const std::vector<float> held = zarn::test::CopyOfBlocks(f.templ.GetBlock(1), BlockFloats);
        EXPECT_FALSE(f.templ.ReleaseBlocks());
        ASSERT_TRUE(f.templ.HasBlocks());
        EXPECT_EQ(zarn::test::CopyOfBlocks(f.templ.GetBlock(1), BlockFloats), held);
        f.templ.UpdateSelectedGroup(1);  // a rebuild makes the block what a build gives
        EXPECT_TRUE(f.templ.ReleaseBlocks());
    }
}
