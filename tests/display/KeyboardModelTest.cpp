// The computer model's keyboard without a device: the caps' codes against the C64's
// key matrix, the hit test at the caps' corners, and what clicks do to the matrix.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/ComputerModel.h"
#include "display/KeyboardModel.h"
#include "hostio/C64KeyNames.h"
#include "hostio/KeyboardManager.h"
#include "machine/ComputerTestSupport.h"
#include "platform/SdlKeyLayout.h"

namespace {

int32_t indexOf(const char* label)
{
    for (int32_t i = 0; i < KeyCapCount; ++i)
        if (std::string(KeyCaps[static_cast<size_t>(i)].label) == label)
            return i;
    return -1;
}

TEST(KeyboardModelTest, EveryCapPressesTheMatrixKeyItShows)
{
    // Letters and digits name their own matrix cells; the others by table.
    int32_t checked = 0;
    for (const KeyCapRecord& key : KeyCaps) {
        const std::string label = key.label;
        if (label.size() != 1 || !std::isalnum(static_cast<unsigned char>(label[0])))
            continue;
        bool found = false;
        for (int32_t row = 0; row < 8; ++row)
            for (int32_t column = 0; column < 8; ++column)
                if (C64KeyGrid[static_cast<size_t>(row)][static_cast<size_t>(column)] == label) {
                    EXPECT_EQ(key.code, static_cast<uint32_t>(C64KeyCode(row, column))) << label;
                    found = true;
                }
        EXPECT_TRUE(found) << label;
        ++checked;
    }
    EXPECT_EQ(checked, 36);
    struct Case {
        const char* label;
        int32_t code;
    };
    const Case cases[] = {
        {"RETURN", C64Key("RETURN")}, {" ", C64Key("SPACE")},         {"RESTORE", C64Key("RESET")},
        {"CTRL", C64Key("CTRL")},     {"RUN\nSTOP", C64Key("STOP")},  {"C=", C64Key("COMMODORE")},
        {"f1", C64Key("F1")},         {"f7", C64Key("F7")},           {"CLR\nHOME", C64Key("HOME")},
        {"INST\nDEL", C64Key("DEL")}, {"@", C64Key("AT")},            {":", C64Key("DBLPOINT")},
        {"SHIFT\nLOCK", C64Key("LSHIFT")},
    };
    for (const Case& c : cases) {
        const int32_t i = indexOf(c.label);
        ASSERT_GE(i, 0) << c.label;
        EXPECT_EQ(KeyCaps[static_cast<size_t>(i)].code, static_cast<uint32_t>(c.code)) << c.label;
    }
    // The right SHIFT is the matrix's other shift key.
    EXPECT_EQ(KeyCaps[61].code, static_cast<uint32_t>(C64Key("RSHIFT")));
    EXPECT_FLOAT_EQ(KeyNumber(0), 0.5f);
    EXPECT_FLOAT_EQ(KeyNumber(65), 1.15f);
}

// Seen from straight above: clip x is the scene's x and clip y its depth z, so the
// projected top of a cap is its own x and z span.
Matrix4 TopDownView()
{
    Matrix4 m;
    m.m[0][0] = 1.0f;  // x -> x
    m.m[2][1] = 1.0f;  // z -> y
    m.m[1][2] = 1.0f;  // y -> depth
    m.m[3][3] = 1.0f;
    return m;
}

TEST(KeyboardModelTest, TheHitTestLiesStrictlyInsideTheProjectedTop)
{
    const Matrix4 above = TopDownView();
    struct Case {
        int32_t index;
        float dx, dz;  // from the cap's corner
        bool hit;
    };
    const float size = KeyCapSize;
    const Case cases[] = {
        {35, 0.001f, 0.001f, true},                   // A, just inside its corner
        {35, size - 0.001f, size - 0.001f, true},     // just inside the opposite corner
        {35, 0.0f, 0.01f, false},                     // on the edge is outside
        {35, size + 0.001f, 0.01f, false},            // past a normal key's width
        {47, 2.2f * size - 0.001f, 0.01f, true},      // RETURN is 2.2 keys wide
        {47, 2.2f * size + 0.001f, 0.01f, false},
        {65, 9.4f * size - 0.001f, 0.01f, true},      // the space bar
        {35, 0.01f, -0.001f, false},                  // in front of the top
        {35, 0.01f, size + 0.001f, false},            // behind it
    };
    for (const Case& c : cases) {
        const KeyCapRecord& key = KeyCaps[static_cast<size_t>(c.index)];
        EXPECT_EQ(KeyCapHit(c.index, above, {key.x + c.dx, key.z + c.dz}), c.hit)
            << c.index << " " << c.dx << " " << c.dz;
    }
    // A corner behind the eye (w <= 0) rejects the cap wherever the mouse is.
    Matrix4 behind = above;
    behind.m[3][3] = -1.0f;
    const KeyCapRecord& a = KeyCaps[35];
    EXPECT_FALSE(KeyCapHit(35, behind, {-(a.x + 0.01f), -(a.z + 0.01f)}));
    EXPECT_FALSE(KeyCapHit(35, behind, {a.x + 0.01f, a.z + 0.01f}));
}

// The computer view's camera and a 1280 x 1024 window, as the renderer draws it.
Matrix4 ComputerViewTransform()
{
    const Matrix4 world = WorldMatrix({-0.39125f, -0.2375f, 0.0f}, {-0.0725f, 0.2625f, 1.783332f});
    return Multiply(Multiply(world, DefaultViewMatrix()), MonoProjection(1280.0f / 1024.0f));
}

glm::vec2 Project(const glm::vec3& p, const Matrix4& transform)
{
    float w = 0;
    const glm::vec3 t = TransformPoint(p, transform, &w);
    EXPECT_GT(w, 0.0f);
    return {t.x / w, t.y / w};
}

TEST(KeyboardModelTest, TheComputerViewsCameraFindsTheKeyUnderTheMouse)
{
    const Matrix4 transform = ComputerViewTransform();
    for (const char* label : {"A", "RETURN", "f7", " ", "Q"}) {
        const int32_t index = indexOf(label);
        std::array<glm::vec3, 4> top;
        KeyCapTop(index, 0.0f, top);
        EXPECT_EQ(FindHoveredKey(transform, Project((top[0] + top[2]) * 0.5f, transform)), index) << label;
    }
    EXPECT_EQ(FindHoveredKey(transform, {0.9f, 0.9f}), -1);
}

TEST(KeyboardModelTest, TheDrawnTopsEdgesBelongToTheirOwnKey)
{
    // Just inside each edge of the drawn top, near its corners: the key behind must
    // not stand over the far edge of the key in front (A typed Q, Z typed S).
    const Matrix4 transform = ComputerViewTransform();
    for (const char* label : {"A", "Z", "G", "Q", "RETURN", "W"}) {
        const int32_t index = indexOf(label);
        std::array<glm::vec3, 4> top;
        KeyCapTop(index, 0.0f, top);
        const glm::vec3 centre = (top[0] + top[2]) * 0.5f;
        for (const glm::vec3& corner : top) {
            const glm::vec3 inside = corner + (centre - corner) * 0.08f;
            EXPECT_EQ(FindHoveredKey(transform, Project(inside, transform)), index) << label;
        }
        // A pressed cap is drawn lower and found at its sunk top.
        auto c64 = zarn::test::makeComputer();
        zarn::platform::KeyboardLayout layout;
        KeyboardManager keys(c64.get(), &layout);
        keys.InsertPressedKey(static_cast<int32_t>(KeyCaps[static_cast<size_t>(index)].code));
        KeyCapTop(index, KeyPressDepth, top);
        const glm::vec3 sunk = (top[0] + top[2]) * 0.5f;
        const glm::vec3 nearBack = top[2] + (sunk - top[2]) * 0.08f;
        EXPECT_EQ(FindHoveredKey(transform, Project(nearBack, transform), &keys), index) << label << " pressed";
    }
}

// Clockwise seen from outside in a left-handed space: (b - a) x (c - a) points out
// of the mesh, along the face's normal. A face wound the other way is culled.
bool facesOutwards(const ModelMesh& mesh, size_t t)
{
    const ModelVertex& a = mesh.vertices[mesh.indices[t]];
    const ModelVertex& b = mesh.vertices[mesh.indices[t + 1]];
    const ModelVertex& c = mesh.vertices[mesh.indices[t + 2]];
    const glm::vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z};
    const glm::vec3 n{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
    return n.x * a.nx + n.y * a.ny + n.z * a.nz > 0.0f;
}

TEST(KeyboardModelTest, TheKeyCapAndTheModelsFaceOutwards)
{
    const ModelMesh cap = MakeKeyCapMesh();
    ASSERT_EQ(cap.vertices.size(), 20u);
    ASSERT_EQ(cap.indices.size(), 30u);
    for (size_t t = 0; t < cap.indices.size(); t += 3)
        EXPECT_TRUE(facesOutwards(cap, t)) << "cap triangle " << t / 3;
    // The key top's picture runs left to right and far to near.
    EXPECT_EQ(cap.vertices[0].y, 1.0f);
    for (const ModelMesh& model : MakeComputerModels()) {
        ASSERT_FALSE(model.indices.empty());
        for (size_t t = 0; t < model.indices.size(); t += 3)
            EXPECT_TRUE(facesOutwards(model, t)) << "model triangle " << t / 3;
    }
}

class MouseKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c64_ = zarn::test::makeComputer();
        keys_ = std::make_unique<KeyboardManager>(c64_.get(), &layout_);
    }
    std::set<int32_t> matrix() const { return zarn::test::MatrixKeysDown(*c64_); }

    zarn::platform::KeyboardLayout layout_;
    std::unique_ptr<Computer> c64_;
    std::unique_ptr<KeyboardManager> keys_;
    MouseKeys mouse_;
};

TEST_F(MouseKeysTest, ANormalKeyIsHeldUntilTheButtonGoesUpWhereverTheMouseIs)
{
    mouse_.OnButton(*keys_, true, indexOf("A"));
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("A")});
    EXPECT_TRUE(keys_->IsKeyPressed(C64Key("A")));
    mouse_.OnButton(*keys_, false, -1);  // released off the key
    EXPECT_TRUE(matrix().empty());
    EXPECT_FALSE(keys_->IsKeyPressed(C64Key("A")));
    // A click beside every key does nothing.
    mouse_.OnButton(*keys_, true, -1);
    mouse_.OnButton(*keys_, false, -1);
    EXPECT_TRUE(matrix().empty());
}

TEST_F(MouseKeysTest, StickyKeysToggleUnlessAnotherKeyIsHeld)
{
    const int32_t shift = indexOf("SHIFT");
    mouse_.OnButton(*keys_, true, shift);
    mouse_.OnButton(*keys_, false, shift);
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("LSHIFT")});
    // SHIFT held, then a letter: both down, the letter until the button goes up.
    mouse_.OnButton(*keys_, true, indexOf("Q"));
    EXPECT_EQ(matrix(), (std::set<int32_t>{C64Key("LSHIFT"), C64Key("Q")}));
    mouse_.OnButton(*keys_, false, -1);
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("LSHIFT")});
    mouse_.OnButton(*keys_, true, shift);  // the second click lets go
    mouse_.OnButton(*keys_, false, shift);
    EXPECT_TRUE(matrix().empty());

    // A click while the mouse holds a key presses even a sticky key as a normal one.
    mouse_.OnButton(*keys_, true, indexOf("A"));
    mouse_.OnButton(*keys_, true, indexOf("C="));
    EXPECT_EQ(mouse_.HeldKey(), static_cast<uint32_t>(C64Key("COMMODORE")));
    for (const char* sticky : {"CTRL", "RUN\nSTOP", "C=", "SHIFT\nLOCK"})
        EXPECT_TRUE(IsStickyKey(KeyCaps[static_cast<size_t>(indexOf(sticky))].code)) << sticky;
    EXPECT_TRUE(IsStickyKey(KeyCaps[61].code));
    EXPECT_FALSE(IsStickyKey(static_cast<uint32_t>(C64Key("A"))));
}

// A click whose press and release come within a millisecond (xdotool's click 1) is
// over before the C64 scans its keyboard unless it waits in the typed keys' queue:
// with scan pacing each frame end shows the key held for a whole frame, then let go.
// A sticky SHIFT clicked on, a key and SHIFT clicked off, all in one frame, keep
// their order too.
TEST_F(MouseKeysTest, AQuickClickIsHeldForAWholeScan)
{
    keys_->SetScanPacing(true);
    const auto frames = [&] {
        std::vector<std::set<int32_t>> shown;
        for (int frame = 0; frame < 8 && keys_->GetQueuedKeyCount() > 0; ++frame) {
            keys_->PlayQueuedKeys();
            shown.push_back(matrix());
        }
        return shown;
    };
    mouse_.OnButton(*keys_, true, indexOf("A"));
    mouse_.OnButton(*keys_, false, indexOf("A"));
    EXPECT_TRUE(matrix().empty()) << "nothing changes before the frame end";
    EXPECT_EQ(frames(), (std::vector<std::set<int32_t>>{{C64Key("A")}, {}}));

    const int32_t shift = indexOf("SHIFT");
    for (int32_t key : {shift, indexOf("Q"), shift}) {
        mouse_.OnButton(*keys_, true, key);
        mouse_.OnButton(*keys_, false, key);
    }
    EXPECT_EQ(frames(), (std::vector<std::set<int32_t>>{{C64Key("LSHIFT"), C64Key("Q")}, {}}));
}

}  // namespace
