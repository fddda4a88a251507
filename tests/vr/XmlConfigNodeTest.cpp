// Scene files read into XmlConfigNode trees: the tree rules, attributes, texts, and
// what the reader refuses (document types, broken documents, missing files).
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "vr/XmlConfigNode.h"

namespace {

using namespace zarn::test;

// Reads the text as a file; the root and the reader's result.
XmlConfigNodePtr readText(const std::string& text, HRESULT* result = nullptr)
{
    // Every read writes the same Scene.xml, and the log lines checked further down name the file
    // by it.
    const auto path = scratchDir() / "Scene.xml";
    WriteText(path, text);
    // The root has no name and stands for the document: the outermost element becomes its child.
    // It is returned after a failed read as well, so a test can look at what was read before the
    // failure.
    auto root = std::make_shared<XmlConfigNode>(std::string());
    const HRESULT hr = ReadXmlConfigFile(path.string(), root);
    if (result)
        *result = hr;
    return root;
}

// The names of the direct children in document order, parted by single spaces; a node without
// children gives an empty string.
std::string names(const XmlConfigNodePtr& node)
{
    std::string out;
    for (const XmlConfigNodePtr& child : node->GetChildren())
        out += (out.empty() ? "" : " ") + child->GetName();
    return out;
}

TEST(XmlConfigNodeTest, AttributesKeepTheFirstValueAndMirrorTheId)
{
    XmlConfigNode node("Buffer");
    EXPECT_TRUE(node.AddAttribute("id", "A"));
    // A second value for a present name is refused and the first stays, in the attribute and in
    // GetId alike. Changing it takes ReplaceAttribute, which in turn refuses a name that is not
    // there instead of adding it.
    EXPECT_FALSE(node.AddAttribute("id", "B"));
    EXPECT_EQ(node.GetId(), "A");
    EXPECT_TRUE(node.AddAttribute("empty", ""));
    EXPECT_TRUE(node.HasAttribute("empty"));
    EXPECT_EQ(node.GetAttribute("absent"), "");
    EXPECT_TRUE(node.ReplaceAttribute("id", "C"));
    EXPECT_EQ(node.GetId(), "C");
    EXPECT_FALSE(node.ReplaceAttribute("absent", "x"));
    EXPECT_FALSE(node.HasAttribute("absent"));

    auto shared = std::make_shared<XmlConfigNode>(node.GetName());
    shared->AddAttribute("empty", "");
    shared->AddAttribute("full", "1");
    std::string value = "kept";
    // An empty value counts as present for HasAttribute but as missing for TryGetAttribute, which
    // then leaves the caller's value alone. A default set beforehand therefore survives both an
    // absent and an empty attribute.
    EXPECT_FALSE(TryGetAttribute(shared, "empty", value));
    EXPECT_EQ(value, "kept");
    EXPECT_TRUE(TryGetAttribute(shared, "full", value));
    EXPECT_EQ(value, "1");
}

TEST(XmlConfigNodeTest, SceneBooleans)
{
    for (const char* yes : {"true", "yes"})
        EXPECT_TRUE(ParseSceneBool(yes)) << yes;
    // The comparison is exact: other capitals, a trailing space, "1" and the empty string all read
    // as false.
    for (const char* no : {"TRUE", "Yes", "1", "", "true "})
        EXPECT_FALSE(ParseSceneBool(no)) << no;
}

TEST(XmlConfigNodeTest, TreeFollowsTheDocument)
{
    HRESULT hr = 0;
    const XmlConfigNodePtr root = readText(R"(<?xml version="1.0"?>
<!-- a comment before the root -->
<Scene a="1" a2="2">
  <Resources>
    <Buffer id="B"><float value="1"/><Group><int8 value="2"/></Group></Buffer>
    <Empty/>
    <Deep><Deeper><Deepest/></Deeper></Deep>
    <After/>
  </Resources>
  <Render><Text>first<!-- split -->second</Text><x:Local xmlns:x="urn:x"/></Render>
</Scene>)",
                                           &hr);
    // A complete read ends with SceneFalse, not with a zero result; a failed read gives a negative
    // one, which is what the tests of refused documents check for.
    EXPECT_EQ(hr, SceneFalse) << "the end of the input";
    ASSERT_EQ(names(root), "Scene");
    const XmlConfigNodePtr scene = root->FindChild("Scene");
    EXPECT_EQ(scene->GetAttribute("a2"), "2");
    EXPECT_EQ(names(scene), "Resources Render");
    const XmlConfigNodePtr resources = scene->FindChild("Resources");
    // Empty closes itself and Deep closes three levels in a row. After has to be a child of
    // Resources again, which it is only when each of these ends takes the reader up exactly one
    // level.
    EXPECT_EQ(names(resources), "Buffer Empty Deep After");
    EXPECT_EQ(resources->FindChild("Buffer")->GetId(), "B");
    EXPECT_EQ(names(resources->FindChild("Buffer")), "float Group");
    EXPECT_EQ(names(resources->FindChild("Deep")->FindChild("Deeper")), "Deepest");
    const XmlConfigNodePtr render = scene->FindChild("Render");
    EXPECT_EQ(render->FindChild("Text")->GetText(), "second") << "text split by a comment keeps the last part";
    EXPECT_TRUE(render->FindChild("Local")) << "local names, without the prefix";
    // Element names are case-sensitive: "render" does not find Render.
    EXPECT_FALSE(render->FindChild("render"));
}

// Expanded, c would be 16 times b and so 256 times a's text, and d would pull in a file from the
// system. The read has to fail at the declaration, before the id attribute or the Buffer's text
// could use either of them.
TEST(XmlConfigNodeTest, DocumentTypesAreRefusedWithoutExpandingEntities)
{
    HRESULT hr = 0;
    const XmlConfigNodePtr root = readText(R"(<?xml version="1.0"?>
<!DOCTYPE Scene [
  <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
  <!ENTITY d SYSTEM "file:///etc/passwd">
]>
<Scene><Resources><Buffer id="&c;">&d;</Buffer></Resources><Render/></Scene>)",
                                           &hr);
    EXPECT_LT(hr, 0);
    EXPECT_TRUE(root->GetChildren().empty()) << "nothing after the document type is read";
}

TEST(XmlConfigNodeTest, BrokenDocumentKeepsWhatWasReadBefore)
{
    std::string text = "<Scene><Resources>";
    for (int i = 0; i < 100; ++i)
        text += "<Buffer id=\"B" + std::to_string(i) + "\"/>\n";
    // Render is still open when Scene closes, so the break comes after all hundred Buffers. The
    // test asks for only 50 of them, as the parser may meet the error while the last ones are
    // still waiting to be handed out.
    text += "</Resources><Render></Scene>";
    HRESULT hr = 0;
    const XmlConfigNodePtr root = readText(text, &hr);
    EXPECT_LT(hr, 0);
    ASSERT_TRUE(root->FindChild("Scene"));
    // The reader looks a little ahead: the elements well before the break are there.
    EXPECT_GE(root->FindChild("Scene")->FindChild("Resources")->GetChildren().size(), 50u);
}

TEST(XmlConfigNodeTest, ReadErrorsLogTheParsersReasonAndLine)
{
    struct Case {
        const char* name;
        const char* text;
        const char* reason;  // the log line after the error code
    };
    const Case cases[] = {
        {"mismatched end tag", "<Scene>\n<Resources>\n</Render>\n</Scene>",
         "Scene.xml line 3: Opening and ending tag mismatch: Resources line 2 and Render\n"},
        {"unquoted attribute", "<Scene>\n\n<Buffer id=A/>\n</Scene>", "Scene.xml line 3: "},
        {"document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE Scene>\n<Scene/>",
         "Scene.xml line 2: document type declarations are not accepted\n"},
    };
    // Beside the scratch folder, which each read empties.
    const auto log = scratchDir().parent_path() / "XmlConfigNodeTest.ReadErrors.log";
    for (const Case& c : cases) {
        // A log left by the case before could hold the text searched for, so each case starts
        // without one.
        std::filesystem::remove(log);
        SetLogFilePath(log.string());
        HRESULT hr = 0;
        readText(c.text, &hr);
        // The log is turned back to ZARN.log before the file is read, so later messages do not
        // land in this one.
        SetLogFilePath("ZARN.log");
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_LT(hr, 0) << c.name;
        // Only the start of the error code is compared, as the cases may fail with different codes
        // of that range.
        EXPECT_NE(text.find("XmlReader::Read -> 0xC00CE"), std::string::npos) << c.name << "\n" << text;
        const size_t at = text.find(c.reason);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << text;
        // The place is followed by a reason in words, never by nothing.
        const std::string line = text.substr(at, text.find('\n', at) - at);
        // The line runs from the place to the line's end and needs more than 18 + 5 characters.
        // This counts most for the unquoted attribute, whose expected text stops right after the
        // place.
        EXPECT_GT(line.size(), std::string("Scene.xml line 3: ").size() + 5) << c.name << "\n" << text;
    }
}

TEST(XmlConfigNodeTest, MissingFileIsFileNotFound)
{
    auto root = std::make_shared<XmlConfigNode>(std::string());
    EXPECT_EQ(ReadXmlConfigFile((scratchDir() / "absent.xml").string(), root), SceneFileNotFound);
    EXPECT_TRUE(root->GetChildren().empty());
}

}  // namespace
