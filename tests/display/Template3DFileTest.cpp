// The .z3d template file: what a save writes reads back unchanged; what a load repairs,
// names and limits; what it refuses, leaving the template as it was; and malformed
// files that must never write outside the layer blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <tuple>

#include "TemplateSupport.h"
#include "TestSupport.h"
#include "core/Configuration.h"

namespace {

using zarn::test::TemplateFixture;
using zarn::test::WriteText;

// A small template: two groups in layer 1, one in layer 3, colours and transforms.
void shape(Template3D& t)
{
    // The values are spread over every part a save covers: world, VR transform, edges, angles,
    // scales, names and colours. A part lost on the way then shows up as a difference after
    // loading.
    t.SetWorld({{0.1f, -0.2f, 0.3f}, {0.5f, 0.25f, 1.75f}});
    t.SetVRWorldTransform({1.0f, 2.0f, 3.0f, 0.5f, 0.75f, 1.25f, 2.0f, 3.0f, 4.0f});
    t.SelectLayer(1);
    t.SelectAll(true);
    // The edge moves act on the selection made just before, so SelectLayer and SelectAll(true)
    // have to come first. The first group then covers a part of the layer and not the whole of it.
    t.MoveLayerEdgeX(20);  // right edge to 20
    t.MoveLayerEdgeY(-30);  // bottom edge down to 219
    LayerGroupPtr a = t.AddLayerGroup(1);
    // These fields are written directly on the group, which leaves the vertex blocks as they are.
    // The rebuilds at the end of the function bring the blocks into line.
    a->xRot = 30;
    a->zExpand = 12;
    a->xScale2 = 1.5f;
    t.SelectAll(false);
    LayerGroupPtr b = t.AddLayerGroup(1);
    b->SetName("the whole layer");
    b->yTranspose = 380;
    t.SelectLayer(3);
    t.AddLayerGroup(3)->zRot = 359;
    // The arguments are layer, colour slot and colour. Layer 1 gets 6 in its first slot and layer
    // 2 gets 14 in its second, so mixing up layers or slots on load is noticed.
    t.SetLayerTransparentColor(1, 0, 6);
    t.SetLayerTransparentColor(2, 1, 14);
    t.UpdateSelectedGroup(1);  // rebuilt with the values set above
    // Layer 3's angle was also set directly on its group. Without this rebuild the saved
    // template's block would not match its own fields, and the byte comparison with a freshly
    // loaded template would fail.
    t.GetLayer(3).Rebuild(t.GetBlock(3), 400, 250);
}

void saveShape(Template3D& t, const std::filesystem::path& path)
{
    shape(t);
    // SaveTemplate takes no argument and writes to the path set here.
    t.SetTemplatePath(path);
    // A failed ASSERT returns from this helper but not from the test that called it; the caller
    // goes on and then fails at its own load.
    ASSERT_TRUE(t.SaveTemplate());
}

void expectSameGroups(const Layer& a, const Layer& b)
{
    // This has to be an ASSERT: the loop below indexes both lists by the size of the first.
    ASSERT_EQ(a.GetGroups().size(), b.GetGroups().size()) << "layer " << a.GetIndex();
    for (size_t i = 0; i < a.GetGroups().size(); ++i) {
        const LayerTransformGroup& x = *a.GetGroups()[i];
        const LayerTransformGroup& y = *b.GetGroups()[i];
        // Tuples of references compare all the whole-number fields in one step, without copying
        // the groups.
        EXPECT_EQ(std::tie(x.Left, x.Right, x.Top, x.Bottom, x.xRot, x.yRot, x.zRot, x.xTranspose, x.yTranspose,
                           x.zTranspose, x.zExpand),
                  std::tie(y.Left, y.Right, y.Top, y.Bottom, y.xRot, y.yRot, y.zRot, y.xTranspose, y.yTranspose,
                           y.zTranspose, y.zExpand));
        // The scales are compared exactly, without a tolerance, so the file must hold enough
        // digits to give back the same float.
        EXPECT_EQ(std::tie(x.xScale1, x.xScale2, x.yScale1, x.yScale2), std::tie(y.xScale1, y.xScale2, y.yScale1, y.yScale2));
        EXPECT_STREQ(x.name, y.name);
        // The owner must be the layer that now holds the group, so the loaded layer has to be
        // passed as the second argument.
        EXPECT_EQ(y.owner, &b);
    }
    EXPECT_EQ(a.transColor1, b.transColor1);
    EXPECT_EQ(a.transColor2, b.transColor2);
}

TEST(Template3DFileTest, SaveThenLoadGivesAnIdenticalTemplate)
{
    const auto path = zarn::test::scratchDir() / "shape.z3d";
    TemplateFixture saved;
    saveShape(saved.templ, path);

    // The file is read here without Template3D, so an error made alike in saving and loading the
    // layer count cannot hide itself.
    ConfigurationFile file(path);
    ASSERT_TRUE(file.Load());
    int32_t count = 0;
    EXPECT_TRUE(file.GetInt("LayerCount", count));
    EXPECT_EQ(count, 4);

    TemplateFixture loaded;
    loaded.templ.SetTemplatePath(path);
    std::vector<int32_t> colours;
    std::string error;
    const float* blocks = loaded.templ.LoadTemplate(&colours, &error);
    ASSERT_NE(blocks, nullptr) << error;
    EXPECT_EQ(blocks, loaded.templ.GetBlocks());
    // Two entries per layer, at layer * 2 + slot: layer 1 slot 0 is entry 2 with 6, layer 2 slot 1
    // is entry 5 with 14. The value -1 stands where no colour was set.
    EXPECT_EQ(colours, (std::vector<int32_t>{-1, -1, 6, -1, -1, 14, -1, -1}));
    for (int32_t i = 0; i < 4; ++i)
        expectSameGroups(saved.templ.GetLayer(i), loaded.templ.GetLayer(i));
    EXPECT_EQ(loaded.templ.GetWorld().rotation, saved.templ.GetWorld().rotation);
    EXPECT_EQ(loaded.templ.GetWorld().translation, saved.templ.GetWorld().translation);
    EXPECT_EQ(0, std::memcmp(loaded.templ.GetVRWorldTransform(), saved.templ.GetVRWorldTransform(), 9 * sizeof(float)));
    // The geometry follows: the four blocks are the same bytes.
    EXPECT_EQ(0, std::memcmp(blocks, saved.templ.GetBlocks(), 4 * LayerGeometry::BlockBytes));
    // One upload per layer, even for layers 0 and 2, which have no groups.
    EXPECT_EQ(loaded.counter.uploads, (std::array<int32_t, 4>{1, 1, 1, 1}));
}

TEST(Template3DFileTest, LoadingTellsThePanelOfEveryRemovedLayerAndAddedGroupInOrder)
{
    const auto path = zarn::test::scratchDir() / "order.z3d";
    TemplateFixture saved;
    saveShape(saved.templ, path);

    TemplateFixture f;
    f.templ.SelectLayer(0);
    // This group gives the load something to remove. Its own "add" event is cleared below, so the
    // list holds just what the load reports.
    f.templ.AddLayerGroup(0);
    f.events.events.clear();
    f.templ.SetTemplatePath(path);
    ASSERT_NE(f.templ.LoadTemplate(nullptr), nullptr);
    // The old group is reported as removed before any layer is announced, and each layer comes
    // before its groups, which follow in file order. Layer 2 has no groups and still gets its
    // "layer" event.
    EXPECT_EQ(f.events.events,
              (std::vector<std::string>{"remove 0 Group 0", "layer 0", "layer 1", "add 1 Group 0",
                                        "add 1 the whole layer", "layer 2", "layer 3", "add 3 Group 0"}));
}

// A document as a hand or another program might have written it.
struct Document {
    ConfigurationFile file;
    // Points into the tree held by `file`, so it is usable just as long as this Document lives.
    ConfigurationMap* layers;
    explicit Document(const std::filesystem::path& path) : file(path)
    {
        // Both world sections are written up front because a load refuses a file that lacks one;
        // each test can then concentrate on its own damage.
        for (const char* name : {"WorldRotation", "WorldTranslation"}) {
            ConfigurationMap* m = file.AddMap(name);
            m->SetFloat("x", 0.0f);
            m->SetFloat("y", 0.0f);
            m->SetFloat("z", 0.0f);
        }
        layers = file.AddMap("Layers");
    }
    // `count` is written as given, whatever number of transforms the caller adds, so a layer can
    // claim more groups than it has. The returned map lets the caller add keys or overwrite these.
    ConfigurationMap* layer(int32_t index, int32_t count)
    {
        ConfigurationMap* m = layers->AddMap("Layer" + std::to_string(index));
        m->SetInt("Index", index);
        m->SetInt("Count", count);
        return m;
    }
};

TEST(Template3DFileTest, LoadRepairsNamesAndBoundsWhatTheFileHolds)
{
    const auto path = zarn::test::scratchDir() / "repair.z3d";
    {
        Document doc(path);
        doc.file.SetInt("LayerCount", 99);  // only four layers exist
        ConfigurationMap* l0 = doc.layer(0, 4);
        ConfigurationMap* t0 = l0->AddMap("Transform0");
        // Top lies below Bottom here. The load swaps the two, giving Top 200 and Bottom 10.
        t0->SetInt("Top", 10);
        t0->SetInt("Bottom", 200);
        t0->SetInt("Left", 5);
        t0->SetInt("Right", 9);
        t0->SetString("name", std::string(40, 'n'));
        // Transform1 is missing: a group of zeros, scales 1, no name.
        ConfigurationMap* t2 = l0->AddMap("Transform2");
        // This section exists but has no name, so the group is called "Unnamed 3", from its index
        // 2 plus one. The missing Transform1 gets an empty name instead.
        t2->SetFloat("xScale2", 2.0f);
        ConfigurationMap* t3 = l0->AddMap("Transform3");
        // Edges are pulled onto the 400 by 250 image: -5 becomes 0, 1000 becomes 399, 900 becomes
        // 249 and -7 becomes 0. Angles wrap round: -90 becomes 270, and 725 less two turns is 5.
        t3->SetInt("Left", -5);
        t3->SetInt("Right", 1000);
        t3->SetInt("Top", 900);
        t3->SetInt("Bottom", -7);
        t3->SetInt("xRot", -90);
        t3->SetInt("yRot", 725);
        t3->SetString("xScale1", "1e300");  // no float: kept at 1
        t3->SetString("name", "far out");
        doc.layer(1, 1000000000);  // capped
        ASSERT_TRUE(doc.file.Save());
    }
    TemplateFixture f;
    f.templ.SetTemplatePath(path);
    std::string error;
    ASSERT_NE(f.templ.LoadTemplate(nullptr, &error), nullptr) << error;

    const auto& groups = f.templ.GetLayer(0).GetGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0]->Top, 200);
    EXPECT_EQ(groups[0]->Bottom, 10);
    // Of the 40 characters 31 remain, which leaves room for the terminator in a 32-byte name.
    EXPECT_EQ(std::string(groups[0]->name), std::string(31, 'n'));
    EXPECT_STREQ(groups[1]->name, "");
    EXPECT_EQ(std::tie(groups[1]->Left, groups[1]->Top, groups[1]->zExpand, groups[1]->xScale1), std::make_tuple(0, 0, 0, 1.0f));
    EXPECT_STREQ(groups[2]->name, "Unnamed 3");
    EXPECT_EQ(groups[2]->xScale2, 2.0f);
    EXPECT_EQ(std::tie(groups[3]->Left, groups[3]->Right, groups[3]->Top, groups[3]->Bottom), std::make_tuple(0, 399, 249, 0));
    EXPECT_EQ(std::tie(groups[3]->xRot, groups[3]->yRot), std::make_tuple(270, 5));
    EXPECT_EQ(groups[3]->xScale1, 1.0f);
    EXPECT_EQ(f.templ.GetLayer(1).GetGroups().size(), static_cast<size_t>(Layer::MaxGroups));
}

TEST(Template3DFileTest, MissingOptionalSectionsKeepWhatWasThere)
{
    const auto path = zarn::test::scratchDir() / "partial.z3d";
    {
        Document doc(path);
        // Just the second colour of layer 0 is in the file. The first colour, the VR transform and
        // the other three layers are left out.
        doc.layer(0, 0)->SetInt("transColor2", 3);
        ASSERT_TRUE(doc.file.Save());
    }
    TemplateFixture f;
    f.templ.SetVRWorldTransform({1, 2, 3, 4, 5, 6, 7, 8, 9});
    f.templ.SelectLayer(2);
    f.templ.AddLayerGroup(2);
    f.templ.SetLayerTransparentColor(0, 0, 9);
    f.templ.SetTemplatePath(path);
    std::vector<int32_t> colours;
    ASSERT_NE(f.templ.LoadTemplate(&colours), nullptr);
    // The file has no VR transform, so the fifth of the nine values set above is still there.
    EXPECT_EQ(f.templ.GetVRWorldTransform()[4], 5.0f);
    EXPECT_EQ(f.templ.GetLayer(2).GetGroups().size(), 1u) << "layer 2 has no section: kept";
    EXPECT_EQ(f.counter.uploads[2], 2) << "kept, rebuilt and uploaded again";
    EXPECT_EQ(colours[0], 9) << "a missing colour key keeps the colour";
    EXPECT_EQ(colours[1], 3);
}

TEST(Template3DFileTest, RefusedFilesChangeNothingAndSayWhy)
{
    const auto dir = zarn::test::scratchDir();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        // A piece of text the error must contain. An empty one is found in any string, so for
        // those cases the check that the error is not empty does the work.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing.z3d", [](const std::filesystem::path&) {}, ""},
        {"noworld.z3d",
         [](const std::filesystem::path& p) {
             ConfigurationFile file(p);
             file.AddMap("WorldRotation")->SetFloat("x", 1.0f);
             file.SetInt("LayerCount", 4);
             ASSERT_TRUE(file.Save());
         },
         "WorldTranslation"},
        {"renumbered.z3d",
         [](const std::filesystem::path& p) {
             Document doc(p);
             doc.layer(0, 0);
             // Overwrites the index 2 that layer() wrote. Layer 0 before it is valid, so a load
             // that applied layers while still reading would already have changed the template by
             // the time it refused.
             doc.layer(2, 1)->SetInt("Index", 7);  // would land in another block
             ASSERT_TRUE(doc.file.Save());
         },
         "Index 7"},
        {"binary.z3d", [](const std::filesystem::path& p) { WriteText(p, std::string("\x01\x02=\n>\xff\n", 7)); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        c.write(path);
        // A new fixture for each case, so a change let through by one refusal cannot affect the
        // next.
        TemplateFixture f;
        shape(f.templ);
        f.events.events.clear();
        const auto before = f.templ.GetWorld();
        // GetBlocks points at the live blocks, so a copy is needed to have something to compare
        // with after the load.
        const std::vector<float> blocks = zarn::test::CopyOfBlocks(f.templ.GetBlocks(), 4 * LayerGeometry::BlockFloats);
        f.templ.SetTemplatePath(path);
        std::string error;
        std::vector<int32_t> colours;
        EXPECT_EQ(f.templ.LoadTemplate(&colours, &error), nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(f.events.events.empty());
        EXPECT_TRUE(colours.empty());
        EXPECT_EQ(f.templ.GetLayer(1).GetGroups().size(), 2u);
        EXPECT_EQ(f.templ.GetWorld().translation, before.translation);
        EXPECT_EQ(0, std::memcmp(blocks.data(), f.templ.GetBlocks(), 4 * LayerGeometry::BlockBytes));
    }
}

// Every group a load leaves behind lies on the layer image with whole-turn angles, so
// the geometry stays inside its block whatever the file held.
void expectGroupsInRange(Template3D& t)
{
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_LE(t.GetLayer(i).GetGroups().size(), static_cast<size_t>(Layer::MaxGroups));
        for (const LayerGroupPtr& g : t.GetLayer(i).GetGroups()) {
            // Columns run from 0 to 399 and rows from 0 to 249, both ends included, with Top the
            // higher row.
            EXPECT_TRUE(g->Left >= 0 && g->Right <= 399 && g->Bottom >= 0 && g->Top <= 249 && g->Top >= g->Bottom);
            EXPECT_TRUE(g->xRot >= 0 && g->xRot < 360 && g->yRot >= 0 && g->yRot < 360 && g->zRot >= 0 && g->zRot < 360);
            EXPECT_LT(std::strlen(g->name), 32u);
        }
    }
}

TEST(Template3DFileTest, FuzzedFilesLoadWithoutWritingOutsideTheBlocks)
{
    const auto dir = zarn::test::scratchDir();
    const auto seedPath = dir / "seed.z3d";
    {
        TemplateFixture saved;
        saveShape(saved.templ, seedPath);
    }
    std::string seed;
    {
        // Binary mode keeps the "\r\n" line ends on every platform; the replacement below looks
        // for '\r' to find the end of a value.
        std::ifstream in(seedPath, std::ios::binary);
        seed.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Values that have broken readers: huge, negative, overflowing, not numbers.
    const std::vector<std::string> values = {"-1", "4", "5", "-2147483648", "2147483647", "99999999999", "nan",
                                             "inf", "-1e40", "", "x", "400", "250", "-400", "1e9"};
    // With a fixed seed mt19937 gives the same numbers on each run, so a failing round can be
    // repeated.
    std::mt19937 random(24);
    // One template serves all rounds. A refused file leaves the result of an earlier round in
    // place, and that has to pass the range check as well.
    TemplateFixture f;
    const auto path = dir / "fuzz.z3d";
    f.templ.SetTemplatePath(path);
    for (int32_t round = 0; round < 60; ++round) {
        std::string text = seed;
        const int32_t kind = round % 3;
        if (kind == 0) {
            // The new length is between 0 and one less than the old, so at least one byte goes and
            // the file may end up empty.
            text.resize(random() % text.size());  // truncated anywhere
        } else {
            // Several values replaced by hostile ones.
            for (int32_t n = 0; n < 6; ++n) {
                // The search starts at a random place and takes the next '='. Behind the last one
                // nothing is found and this replacement is skipped.
                size_t at = text.find('=', random() % text.size());
                if (at == std::string::npos)
                    continue;
                const size_t end = text.find('\r', at);
                // Replaces what lies between '=' and '\r': in "Left=20\r" that is the two
                // characters "20". If no '\r' follows, the count is larger than the text and
                // replace stops at its end.
                text.replace(at + 1, end - at - 1, values[random() % values.size()]);
            }
            if (kind == 2)
                text.insert(random() % text.size(), ">Transform9\r\nLeft=-9\r\n");
        }
        WriteText(path, text);
        // The result is ignored on purpose: a file may be loaded or refused, and the groups must
        // be in range either way.
        f.templ.LoadTemplate(nullptr);
        expectGroupsInRange(f.templ);
        // The EXPECTs in the helper do not stop the test. This does, and it prints the text that
        // caused the failure.
        if (HasFailure())
            FAIL() << "round " << round << ":\n" << text;
        // Editing what was loaded stays inside the blocks too.
        f.templ.SelectLayer(round % 4);
        // Layers cycle by 4 and fields 1 to 7 by 7, so 28 rounds meet every pair of the two, and
        // 60 rounds meet each at least twice.
        f.templ.SetEditField(1 + round % 7);
        f.templ.StepLayerValue(true);
    }
}

}  // namespace
