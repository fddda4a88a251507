// Reading GUI.xml: document structure, text table, text references, languages,
// attributes, and what survives an error.
#include <cstdlib>
#include <gtest/gtest.h>

#include "MenuTestSupport.h"
#include "menu/DebugOutput.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementTextEdit.h"

using namespace ZARNMenu;
using zarn::test::LoadMenuText;
using zarn::test::MenuDocument;

namespace {

// Stands at namespace scope because captureDebug, a free function, has to reach it. SetUp empties
// it, so lines from one test do not count in the next.
std::vector<std::string> debugLines;

void captureDebug(const std::string& text)
{
    debugLines.push_back(text);
}

// The text table and the debug sink are shared by the whole process, so both are set up before and
// put back after each test. The manager is new for each test.
class GUIReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Texts left by an earlier test would otherwise resolve references that this test expects
        // to be missing.
        GUITextTable::Instance().Clear();
        debugLines.clear();
        previousSink_ = SetDebugOutputSink(&captureDebug);
        // A new manager takes its language from the environment, so it is fixed here to keep the
        // results the same on every machine.
        manager.SetLanguage("en");
    }
    void TearDown() override
    {
        // Later tests in the same program must not go on writing into debugLines.
        SetDebugOutputSink(previousSink_);
        GUITextTable::Instance().Clear();
    }
    // Matches any part of a line, so callers name only the piece of the message they care about.
    bool logged(const std::string& text) const
    {
        for (const std::string& line : debugLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    GUIManager manager;
    DebugOutputSink previousSink_ = nullptr;
};

}  // namespace

TEST_F(GUIReader, DocumentStructure)
{
    struct Case {
        const char* name;
        std::string xml;
        HRESULT status;
    };
    // HResultFalse is not a failure: the later tests expect it from documents that were read to
    // the end. HResultFail marks a document whose structure is refused, here by a wrong root, a
    // missing Elements section, a document type or text that is not XML.
    const Case cases[] = {
        {"other root", "<Menu><Elements/></Menu>", HResultFail},
        {"no element section", "<GUI><Strings/></GUI>", HResultFail},
        {"empty element section", "<GUI><Elements/></GUI>", HResultFalse},
        {"document type refused", "<!DOCTYPE GUI [<!ENTITY e \"x\">]><GUI><Elements/></GUI>", HResultFail},
        {"not XML", "just text", HResultFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GUIManager m;
        EXPECT_EQ(LoadMenuText(m, c.xml), c.status);
        // A refused document must leave no elements behind.
        EXPECT_EQ(m.CountChildren(nullptr), 0);
    }
}

TEST_F(GUIReader, MissingFileIsAFailure)
{
    EXPECT_EQ(manager.Load(zarn::test::scratchDir() / "none.xml"), static_cast<HRESULT>(0x80070002u));
}

TEST_F(GUIReader, TextReferences)
{
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementLabel id=\"1\" title=\"#\"/>"
                                                 "<ElementLabel id=\"2\" title=\"##\"/>"
                                                 "<ElementLabel id=\"3\" title=\"##Known\"/>"
                                                 "<ElementLabel id=\"4\" title=\"##Missing\"/>"
                                                 "<ElementLabel id=\"5\" title=\"#Known\"/>"
                                                 "<ElementLabel id=\"6\" title=\"Known\" description=\"##Known\"/>",
                                                 "<Known text=\"Hello\"/><MainMenu text=\"Menu\"/>")),
              HResultFalse);
    // Only two marks make a reference. "##Known" gives the text "Hello", "##Missing" falls back to
    // its key without the marks, and a bare "##" has an empty key and gives "". "#Known" and
    // "Known" are plain text and stay as written.
    const char* titles[] = {"#", "", "Hello", "Missing", "#Known", "Known"};
    for (int32_t id = 1; id <= 6; ++id)
        EXPECT_EQ(manager.FindElement(id)->GetTitle(), titles[id - 1]) << id;
    EXPECT_EQ(manager.FindElement(6)->GetDescription(), "Hello");
    // Loading also titles the root, from the text under the key MainMenu.
    EXPECT_EQ(manager.GetRoot()->GetTitle(), "Menu");
    EXPECT_EQ(GetGUIText("Known"), "Hello");
    // GetGUIText takes the bare key, while this takes the form used in attributes, marks included.
    EXPECT_EQ(ResolveTextReference("##Known"), "Hello");
}

TEST_F(GUIReader, WithoutTextSectionKeysShowThemselves)
{
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementLabel id=\"1\" title=\"##SomeKey\"/>")), HResultFalse);
    EXPECT_EQ(manager.FindElement(1)->GetTitle(), "SomeKey");
    // The root's title is looked up like any other text, so with no entry the key itself replaces
    // the "Main" it started with.
    EXPECT_EQ(manager.GetRoot()->GetTitle(), "MainMenu");
}

TEST_F(GUIReader, LanguageFromLocaleNames)
{
    // The language is the part before the first "_", "-", "." or "@", in lower case: "EN_us" gives
    // "en". "C", "POSIX" and an empty name fall back to "en".
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "de"}, {"de-DE", "de"}, {"pt_BR", "pt"}, {"EN_us", "en"},
        {"sr@latin", "sr"},    {"fr", "fr"},    {"C", "en"},     {"POSIX", "en"},
        {"", "en"},
    };
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(LanguageFromLocaleName(locale), language) << locale;

    const char* saved[3];
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Changing the environment may invalidate the pointers from getenv, so the texts are copied
    // here. The pointers in saved then only tell whether a variable was set at all.
    std::string keep[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = std::getenv(names[i]);
        if (saved[i])
            keep[i] = saved[i];
    }
    unsetenv("LC_ALL");
    // An empty variable counts as unset, so the search goes past this one to LANG and finds "de".
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(UserLanguage(), "de");
    EXPECT_EQ(GUIManager().GetLanguage(), "de");
    // LC_ALL outranks the others: LANG still says "de_AT.UTF-8", yet the answer becomes "pt".
    setenv("LC_ALL", "pt_PT", 1);
    EXPECT_EQ(UserLanguage(), "pt");
    // A variable that was unset is removed again rather than left empty. The checks above are
    // EXPECT, not ASSERT, so this loop runs even when one of them fails.
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST_F(GUIReader, TranslationsByLanguage)
{
    // The text attribute is the default, and a String child whose lang equals the language
    // replaces it. The comparison respects case: "DE" does not match "de", so Caps keeps its
    // default.
    const std::string strings =
        "<Colour text=\"Colour\"><String lang=\"de\">Farbe</String><String lang=\"en\">Color</String></Colour>"
        "<Caps text=\"Caps\"><String lang=\"DE\">GROSS</String></Caps>"
        "<Tail text=\"x\"><String lang=\"de\"/>nachgestellt</Tail>";
    const std::string elements =
        "<ElementLabel id=\"1\" title=\"t\"><Title><String lang=\"de\">Titel</String></Title></ElementLabel>";
    struct Case {
        const char* language;
        const char* colour;
        const char* caps;
        const char* tail;
        const char* title;
    };
    // No String is marked "pt", so that row shows the attribute values throughout, in the text
    // table and in the element's own Title.
    const Case cases[] = {
        {"de", "Farbe", "Caps", "nachgestellt", "Titel"},
        {"pt", "Colour", "Caps", "x", "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The table outlives the manager, so the texts of the previous language are dropped before
        // the next load.
        GUITextTable::Instance().Clear();
        GUIManager m;
        m.SetLanguage(c.language);
        ASSERT_EQ(LoadMenuText(m, MenuDocument(elements, strings)), HResultFalse);
        EXPECT_EQ(GetGUIText("Colour"), c.colour);
        EXPECT_EQ(GetGUIText("Caps"), c.caps);
        // Text after a child element belongs to that child.
        EXPECT_EQ(GetGUIText("Tail"), c.tail);
        EXPECT_EQ(m.FindElement(1)->GetTitle(), c.title);
    }
}

TEST_F(GUIReader, DuplicateKeyEndsTheTextSectionOnly)
{
    // Reading the texts stops at the second A: A keeps "1", B is already stored, and C is never
    // reached, so asking for it returns the key. The elements are still read and can use what was
    // stored.
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementLabel id=\"1\" title=\"##A\"/>",
                                                 "<A text=\"1\"/><B text=\"2\"/><A text=\"3\"/><C text=\"4\"/>")),
              HResultFalse);
    EXPECT_EQ(GetGUIText("A"), "1");
    EXPECT_EQ(GetGUIText("B"), "2");
    EXPECT_EQ(GetGUIText("C"), "C");
    EXPECT_EQ(manager.FindElement(1)->GetTitle(), "1");
    EXPECT_TRUE(logged("String key not unique"));
}

TEST_F(GUIReader, CommonAttributes)
{
    struct Case {
        const char* attributes;
        uint32_t scope;
        bool enabled;
        bool visible;
        int32_t fontSize;
        int32_t icon;
    };
    // An empty attribute counts as absent. A scope that is given starts from zero and gains 0x01
    // for 2D and 0x02 for VR, so both give 0x03 and an unknown word leaves 0x00. "0" switches
    // enabled and visible off, but "false" and "no" do not. Numbers may have a leading blank and
    // trailing text, so "12px" is 12, and -3 is stored without a range check.
    const Case cases[] = {
        {"", 0xFF, true, true, 16, -1},
        {"scope=\"\" icon=\"\" fontsize=\"\"", 0xFF, true, true, 16, -1},
        {"scope=\"VR\"", 0x02, true, true, 16, -1},
        {"scope=\"2D\"", 0x01, true, true, 16, -1},
        {"scope=\"2D VR\"", 0x03, true, true, 16, -1},
        {"scope=\"desktop\"", 0x00, true, true, 16, -1},
        {"enabled=\"0\" visible=\"0\"", 0xFF, false, false, 16, -1},
        {"enabled=\"false\" visible=\"no\"", 0xFF, true, true, 16, -1},
        {"fontsize=\"12px\" icon=\" 304\"", 0xFF, true, true, 12, 304},
        {"fontsize=\"-3\"", 0xFF, true, true, -3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        GUIManager m;
        ASSERT_EQ(LoadMenuText(m, MenuDocument(std::string("<ElementButton id=\"1\" ") + c.attributes + "/>")),
                  HResultFalse);
        GUIElementPtr e = m.FindElement(1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetScope(), c.scope);
        EXPECT_EQ(e->IsEnabled(), c.enabled);
        EXPECT_EQ(e->IsVisible(), c.visible);
        EXPECT_EQ(e->GetFontSize(), c.fontSize);
        EXPECT_EQ(e->GetIcon(), c.icon);
    }
}

TEST_F(GUIReader, KindAttributes)
{
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementCheckBox id=\"1\" checked=\"1\"/>"
                                                 "<ElementCheckBox id=\"2\" checked=\"true\"/>"
                                                 "<ElementTextEdit id=\"3\" edittext=\"##E\" tag=\"x\"/>"
                                                 "<ElementChoose id=\"4\" selection=\"5\"><Selections>"
                                                 "<Selection title=\"A\"/><Other title=\"skipped\"/>"
                                                 "<Selection title=\"\"/><Selection title=\"##E\"/>"
                                                 "</Selections></ElementChoose>"
                                                 "<ElementChoose id=\"5\"/>",
                                                 "<E text=\"edit\"/>")),
              HResultFalse);
    // These casts are not checked at run time, so each id must stay with the kind of element the
    // document above gives it.
    EXPECT_TRUE(std::static_pointer_cast<GUIElementCheckBox>(manager.FindElement(1))->IsChecked());
    EXPECT_FALSE(std::static_pointer_cast<GUIElementCheckBox>(manager.FindElement(2))->IsChecked());
    auto edit = std::static_pointer_cast<GUIElementTextEdit>(manager.FindElement(3));
    EXPECT_EQ(edit->GetEditText(), "edit");
    // The caret stands at the end of the resolved text: "edit" has 4 characters, whereas the raw
    // "##E" has 3.
    EXPECT_EQ(edit->GetCaret(), 4);
    ASSERT_TRUE(edit->GetTag());
    EXPECT_EQ(edit->GetTag()->type, GUIElementValue::String);
    EXPECT_EQ(edit->GetTag()->stringValue, "x");
    auto choose = std::static_pointer_cast<GUIElementChoose>(manager.FindElement(4));
    // The Other node and the Selection with an empty title are left out, and "##E" is resolved, so
    // two of the four nodes remain.
    EXPECT_EQ(choose->GetSelections(), (std::vector<std::string>{"A", "edit"}));
    // The document asks for 5, but the last index of a list of two is 1.
    EXPECT_EQ(choose->GetSelection(), 1);  // brought into the list
    EXPECT_TRUE(std::static_pointer_cast<GUIElementChoose>(manager.FindElement(5))->GetSelections().empty());
}

TEST_F(GUIReader, EditTextChildKeepsTheCaretWithinTheText)
{
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementTextEdit id=\"1\" edittext=\"longer text\">"
                                                 "<EditText><String lang=\"en\">ab</String></EditText>"
                                                 "</ElementTextEdit>")),
              HResultFalse);
    auto edit = std::static_pointer_cast<GUIElementTextEdit>(manager.FindElement(1));
    // The child's text wins over the attribute. "longer text" has 11 characters, so a caret placed
    // for it would lie far past the end of "ab".
    EXPECT_EQ(edit->GetEditText(), "ab");
    EXPECT_EQ(edit->GetCaret(), 2);
}

TEST_F(GUIReader, NumberDefaults)
{
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementNumberInt id=\"1\" number=\"7\"/>"
                                                 "<ElementNumberInt id=\"2\" min=\"x\" max=\"12abc\" step2=\"\"/>"
                                                 "<ElementNumberFloat id=\"3\" step1=\"abc\"/>"
                                                 "<ElementNumberFloat id=\"4\" number=\" 2.5e0x\" min=\"+1\"/>")),
              HResultFalse);
    struct Case {
        int32_t id;
        double value, min, max, step1, step2;
    };
    // Absent or empty attributes keep the defaults: -100 to 100, with steps 1 and 5 for integers
    // and 0.05 and 1 for floats. Text that is present but has no leading number reads as 0, not as
    // the default, so min="x" gives 0. Otherwise the leading number counts: "12abc" is 12 and "
    // 2.5e0x" is 2.5.
    const Case cases[] = {
        {1, 7, -100, 100, 1, 5},
        {2, 0, 0, 12, 1, 5},
        {3, 0, -100, 100, 0, 1},
        {4, 2.5, 1, 100, 0.05, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GUIElementPtr e = manager.FindElement(c.id);
        // The two number kinds share one table, so the cast picks the branch for the element's
        // real type.
        if (auto* n = dynamic_cast<GUIElementNumberInt*>(e.get())) {
            EXPECT_EQ(n->GetValue(), c.value);
            EXPECT_EQ(n->GetMin(), c.min);
            EXPECT_EQ(n->GetMax(), c.max);
            EXPECT_EQ(n->GetStep1(), c.step1);
            EXPECT_EQ(n->GetStep2(), c.step2);
        } else {
            auto* f = dynamic_cast<GUIElementNumberFloat*>(e.get());
            // Catches both an element of another kind and a missing one, since casting a null
            // pointer gives null.
            ASSERT_TRUE(f);
            EXPECT_FLOAT_EQ(f->GetValue(), c.value);
            EXPECT_FLOAT_EQ(f->GetMin(), c.min);
            EXPECT_FLOAT_EQ(f->GetMax(), c.max);
            // A float cannot hold 0.05 exactly, so an exact comparison with the double in the
            // table would fail.
            EXPECT_FLOAT_EQ(f->GetStep1(), c.step1);
            EXPECT_FLOAT_EQ(f->GetStep2(), c.step2);
        }
    }
}

TEST_F(GUIReader, AnErrorKeepsThePartialTree)
{
    // Each document fails at element 3 with a message; 1, 2 (a group with child 21)
    // stay, nothing after the failing element is read, and the root keeps "Main".
    struct Case {
        const char* failing;
        const char* message;
    };
    // Unlike the number attributes of the number elements, a font size or id without digits is an
    // error here, not 0. The id 99999999999 is numeric but does not fit the int32_t range, which
    // ends at 2147483647, and has its own message.
    const Case cases[] = {
        {"<ElementLabel title=\"no id\"/>", "Empty 'id' attribute"},
        {"<ElementLabel id=\"\"/>", "Empty 'id' attribute"},
        {"<ElementSlider id=\"3\"/>", "Invalid Node Type"},
        {"<ElementLabel id=\"three\"/>", "\"three\" is not a number"},
        {"<ElementLabel id=\"99999999999\"/>", "\"99999999999\" is out of range"},
        {"<ElementLabel id=\"3\" fontsize=\"px\"/>", "\"px\" is not a number"},
        {"<ElementLabel id=\"3\"><Childs/></ElementLabel>", "Node 'Childs' is only for 'ElementGroup'"},
        {"<ElementLabel id=\"3\"><EditText/></ElementLabel>", "Node 'EditText' is only for 'ElementTextEdit'"},
        {"<ElementLabel id=\"3\"><Selections/></ElementLabel>", "Node 'Selections' is only for 'ElementChoose'"},
        {"<ElementLabel id=\"3\"><Icon/></ElementLabel>", "Node is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // The first two cases expect the same message, so a line left from the first would let the
        // second pass without logging anything.
        debugLines.clear();
        GUIManager m;
        const std::string elements = std::string("<ElementLabel id=\"1\"/>"
                                                 "<ElementGroup id=\"2\"><Childs><ElementButton id=\"21\"/></Childs>"
                                                 "</ElementGroup>") +
                                     c.failing + "<ElementLabel id=\"4\"/>";
        // The status does not show the failure; only the log does.
        EXPECT_EQ(LoadMenuText(m, MenuDocument(elements, "<MainMenu text=\"Menu\"/>")), HResultFalse);
        EXPECT_NE(m.FindElement(1), nullptr);
        EXPECT_NE(m.FindElement(21), nullptr);
        EXPECT_EQ(m.FindElement(4), nullptr);
        // The document supplies "Menu" for the root, yet it is not used: an error among the
        // elements ends the load before the root gets its title.
        EXPECT_EQ(m.GetRoot()->GetTitle(), "Main");
        EXPECT_TRUE(logged(c.message));
    }
}

TEST_F(GUIReader, AnElementWhoseChildNodesFailStaysWithDefaults)
{
    // Title holds a Value where a String is expected. The button is already linked to the root by
    // then, but the attributes checked below are applied only once the child nodes have been read,
    // so they keep their defaults. Reading ends there, and button 2 never appears.
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementButton id=\"1\" scope=\"VR\" enabled=\"0\" visible=\"0\" "
                                                 "fontsize=\"10\" tag=\"t\"><Title><Value>x</Value></Title>"
                                                 "</ElementButton><ElementButton id=\"2\"/>")),
              HResultFalse);
    EXPECT_TRUE(logged("Node 'String' expected"));
    GUIElementPtr e = manager.FindElement(1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetRelative(GUIRelation::Parent), manager.GetRoot());
    EXPECT_EQ(e->GetScope(), 0xFFu);
    EXPECT_TRUE(e->IsEnabled());
    EXPECT_TRUE(e->IsVisible());
    EXPECT_EQ(e->GetFontSize(), 16);
    EXPECT_EQ(e->GetTag(), nullptr);
    EXPECT_EQ(manager.FindElement(2), nullptr);
}

TEST_F(GUIReader, ABrokenDocumentIsAppliedUpToTheBreak)
{
    // Label 3 is still open when the Childs end tag arrives, which breaks the XML itself. Unlike
    // an error in an element, this gives a negative status.
    const HRESULT status = LoadMenuText(manager, "<GUI><Strings><K text=\"v\"/></Strings><Elements>"
                                                 "<ElementGroup id=\"1\"><Childs><ElementLabel id=\"2\"/>"
                                                 "<ElementLabel id=\"3\"></Childs></ElementGroup>");
    EXPECT_LT(status, 0);
    EXPECT_EQ(GetGUIText("K"), "v");
    EXPECT_NE(manager.FindElement(2), nullptr);
    ASSERT_NE(manager.FindElement(1), nullptr);
    // Group 1 never reaches its end tag, yet it is in the tree with its child: elements are not
    // held back until their parent closes.
    EXPECT_EQ(manager.FindElement(2)->GetRelative(GUIRelation::Parent), manager.FindElement(1));
}

TEST_F(GUIReader, ALongBrokenDocumentKeepsEveryElementBeforeTheBreakAndReportsItOnce)
{
    // Some kilobytes of good elements, then a close tag that does not match.
    std::string elements;
    for (int32_t id = 1; id <= 300; ++id)
        elements += "<ElementLabel id=\"" + std::to_string(id) + "\" title=\"label\"/>\n";
    const std::string document = "<GUI><Elements>\n" + elements + "<ElementLabel id=\"301\"></ElementGroup>" +
                                 "<ElementLabel id=\"302\"/></Elements></GUI>\n";
    EXPECT_LT(LoadMenuText(manager, document), 0);
    // The first, a middle and the last element before the break, so a piece lost anywhere near
    // them would show.
    for (int32_t id : {1, 150, 300})
        EXPECT_NE(manager.FindElement(id), nullptr) << id;
    EXPECT_EQ(manager.FindElement(302), nullptr);
    ASSERT_EQ(manager.GetLoadProblems().size(), 1u);
    EXPECT_NE(manager.GetLoadProblems()[0].find("line 302"), std::string::npos) << manager.GetLoadProblems()[0];
    // Counted by hand because logged() only tells whether a line exists, and a second report must
    // fail the test.
    size_t reported = 0;
    for (const std::string& line : debugLines)
        reported += line.find("GUI.xml line 302") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reported, 1u);
}

TEST_F(GUIReader, NestingFollowsTheDocument)
{
    ASSERT_EQ(LoadMenuText(manager, MenuDocument("<ElementGroup id=\"1\"><Childs>"
                                                 "<ElementGroup id=\"2\"><Childs><ElementLabel id=\"3\"/></Childs>"
                                                 "</ElementGroup><ElementLabel id=\"4\"/></Childs></ElementGroup>"
                                                 "<ElementLabel id=\"5\"/>")),
              HResultFalse);
    // Dereferences both lookups unchecked, so it is only for ids that are in the tree. An answer
    // of -1 means the root.
    auto parentOf = [&](int32_t id) { return manager.FindElement(id)->GetRelative(GUIRelation::Parent)->GetId(); };
    EXPECT_EQ(parentOf(1), -1);
    EXPECT_EQ(parentOf(2), 1);
    EXPECT_EQ(parentOf(3), 2);
    // Label 4 follows the end of group 2, so the reader must have gone back to group 1 as the
    // parent.
    EXPECT_EQ(parentOf(4), 1);
    EXPECT_EQ(parentOf(5), -1);
}
