// GUI.xml: read with libxml2's pull reader into a tree of XmlTempNode, then
// interpreted into the text table and the element tree.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <stdexcept>
#include <vector>

#include <libxml/xmlreader.h>

#include "core/String.h"
#include "platform/Files.h"
#include "menu/DebugOutput.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementDraw.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementLabel.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementParentButton.h"
#include "menu/GUIElementText.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

namespace ZARNMenu {

namespace {

// Two cases share this code: memory really running out and a file refused for its size or node
// count. Load compares against it to tell a refusal, where nothing is applied, from a document
// that broke off, where the part before the break still is.
constexpr HRESULT OutOfMemory = static_cast<HRESULT>(0x8007000Eu);

// Failure codes in the system's HRESULT form for file errors, and for XML errors the
// parser's error number in the low bits of the XML reader's facility.
HRESULT fileError(int err)
{
    switch (err) {
    case ENOENT:
        return static_cast<HRESULT>(0x80070002u);  // file not found
    case ENOTDIR:
        return static_cast<HRESULT>(0x80070003u);  // path not found
    case EACCES:
    case EPERM:
    case EISDIR:
        return static_cast<HRESULT>(0x80070005u);  // access denied
    case ENOMEM:
        return OutOfMemory;
    default:
        return HResultFail;
    }
}

// Only the low 12 bits of the code fit, so DtdProhibited (0xE2D) becomes 0xC00CEE2D and a parser
// error 76 (0x4C) becomes 0xC00CE04C. The result is negative as an HRESULT, which callers rely on
// to see a failure.
HRESULT xmlError(int code)
{
    return static_cast<HRESULT>(0xC00CE000u | (static_cast<uint32_t>(code) & 0xFFFu));
}

// A document type declaration is refused, as the reader's default settings do on the
// system the menu format comes from: no entity expansion from a menu file.
constexpr int DtdProhibited = 0xE2D;

// A FIFO or a device is refused, not waited for; a file larger than any menu
// definition is refused before it is read.
HRESULT readFile(const std::filesystem::path& path, std::string& data, std::string& why)
{
    // The failure code is taken from errno, so no other call may come between this one and the
    // return below.
    std::FILE* file = zarn::platform::OpenRegularFile(path, &why);
    if (!file)
        return fileError(errno);
    HRESULT status = HResultOk;
    char buffer[65536];
    // The size is tested after each piece, so memory stays within the limit plus one 64 KiB
    // buffer. A file of exactly MaxLoadBytes passes: 64 full reads reach the limit without
    // exceeding it, and the next read returns 0 and ends the loop. One byte more is refused.
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        data.append(buffer, n);
        if (data.size() > GUIManager::MaxLoadBytes) {
            why = path.string() + " is larger than " + std::to_string(GUIManager::MaxLoadBytes) +
                  " bytes, too large for a menu definition";
            status = OutOfMemory;
            break;
        }
        // A short count from fread means either the end of the file or an error, and only ferror
        // tells them apart. Both end the loop and reach the fclose below.
        if (n < sizeof buffer) {
            if (std::ferror(file)) {
                why = "can not read " + path.string() + ": " + zarn::platform::ErrnoText(errno);
                status = fileError(errno);
            }
            break;
        }
    }
    std::fclose(file);
    return status;
}

// What the error callback leaves behind for readNodes, one object per reading. lastCode starts at
// 1 so that a failure the parser never reported through the callback still gives a defined code,
// 0xC00CE001.
struct ReaderErrors {
    int lastCode = 1;
    std::vector<std::string>* problems = nullptr;
    bool quiet = false;  // the first, fast reading: only note that something was wrong
    bool seen = false;
};

// libxml2 calls this from inside xmlTextReaderRead, with the ReaderErrors given at registration as
// context. The code is stored here because the read itself only returns -1; readNodes turns
// lastCode into the status afterwards. Warnings set seen as well, so a document that merely draws
// a warning is read a second time, and its message gets logged then.
void onStructuredError(void* context, xmlErrorPtr error)
{
    if (!error)
        return;
    auto* errors = static_cast<ReaderErrors*>(context);
    errors->lastCode = error->code;
    errors->seen = true;
    if (errors->quiet)
        return;
    std::string message = error->message ? error->message : "error\n";
    // The debug output gets the message with the parser's own line end. The line end is cut off
    // only afterwards, because the problem list holds one line per entry.
    DebugOutput(FormatString("GUI.xml line %d: %s", error->line, message.c_str()));
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    // Warnings go to the debug output only; errors and fatal errors also reach the list that the
    // caller can show.
    if (errors->problems && error->level >= XML_ERR_ERROR)
        errors->problems->push_back(FormatString("line %d: %s", error->line, message.c_str()));
}

// The reader returns null for a name or value that is not there; constructing a std::string from
// null would be undefined, so it becomes an empty string.
std::string text(const xmlChar* value)
{
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

// The read position of one reading. It refers to the file's bytes instead of copying them, so the
// data must outlive the reader that is fed from it.
struct FeedState {
    const std::string& data;
    size_t offset;
    size_t piece;
};

// Small pieces make the reader hand out every node before it parses the point where a
// broken document breaks off; a whole document is read in large pieces first, which
// costs a fraction of the time, and read again in small ones only when it is broken.
constexpr size_t FeedPieceBroken = 16;
constexpr size_t FeedPieceWhole = 64 * 1024;

// The smallest of three limits decides each call: the parser's buffer, the piece size and the
// bytes left. With 40 bytes and a piece of 16 the calls return 16, 16, 8 and then 0, which the
// parser takes as the end of input.
int feedRead(void* context, char* buffer, int length)
{
    auto* feed = static_cast<FeedState*>(context);
    const size_t n = std::min({static_cast<size_t>(length), feed->piece, feed->data.size() - feed->offset});
    std::memcpy(buffer, feed->data.data() + feed->offset, n);
    feed->offset += n;
    return static_cast<int>(n);
}

// Turns the reader's flat sequence of nodes into a tree below document, a nameless holder whose
// child is the root element. parent receives the next element, parents keeps the way back up, and
// last is the element started most recently. On failure the nodes added so far stay in document,
// which is what lets Load apply the part before a break.
HRESULT readNodes(const std::string& data, const std::string& name, const XmlTempNodePtr& document, size_t piece,
                  ReaderErrors& errors)
{
    std::vector<std::string>& problems = *errors.problems;
    FeedState feed{data, 0, piece};
    // The reader keeps the address of feed and calls feedRead during later reads, so feed must
    // live until the reader is freed. There is no close callback because the bytes belong to the
    // caller. XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlTextReaderPtr reader =
        xmlReaderForIO(&feedRead, nullptr, &feed, name.c_str(), nullptr, XML_PARSE_NONET);
    if (!reader)
        return static_cast<HRESULT>(0x8007000Eu);
    xmlTextReaderSetStructuredErrorHandler(reader, &onStructuredError, &errors);
    size_t nodes = 0;

    XmlTempNodePtr parent = document;
    std::vector<XmlTempNodePtr> parents;
    XmlTempNodePtr last;
    int currentDepth = 0;
    HRESULT status = HResultFalse;
    for (;;) {
        // The result is 1 for a node, 0 at the end of a complete document and -1 for an error. The
        // error is mapped to a depth of -1 below, so that one test covers a failed read and a
        // failed depth query.
        const int read = xmlTextReaderRead(reader);
        if (read == 0)
            break;
        const int depth = read == 1 ? xmlTextReaderDepth(reader) : -1;
        if (depth < 0) {
            status = xmlError(errors.lastCode);
            break;
        }
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            DebugOutput("GUI.xml: document type declarations are not accepted\n");
            // In the quiet first reading this goes to a list that is thrown away; the failed
            // status leads to the second reading, which meets the declaration again and records
            // the problem for the caller.
            problems.push_back("document type declarations are not accepted");
            status = xmlError(DtdProhibited);
            break;
        }
        // An element costs one plus its number of attributes, so one with three attributes adds 4.
        // The test comes before the node is built and its attributes are copied, which keeps a
        // huge document from using memory beyond the limit.
        if (type == XML_READER_TYPE_ELEMENT && (nodes += 1 + xmlTextReaderAttributeCount(reader)) > GUIManager::MaxLoadNodes) {
            problems.push_back("more than " + std::to_string(GUIManager::MaxLoadNodes) +
                               " elements and attributes, too many for a menu definition");
            status = OutOfMemory;
            break;
        }
        if (type == XML_READER_TYPE_ELEMENT) {
            auto node = std::make_shared<XmlTempNode>(text(xmlTextReaderConstLocalName(reader)));
            // A deeper element is a child of the one started last. For GUI, Strings and an entry
            // at depths 0, 1 and 2, Strings pushes the holder and makes GUI the parent, then the
            // entry pushes GUI and makes Strings the parent. A sibling at the same depth changes
            // nothing. The test of last keeps the root element under the holder.
            if (depth > currentDepth && last) {
                parents.push_back(parent);
                parent = last;
                currentDepth = depth;
            } else if (depth < currentDepth && !parents.empty()) {
                parent = parents.back();
                parents.pop_back();
                currentDepth = depth;
            }
            parent->AddChild(node);
            // Local names are stored, so a namespace prefix is dropped. The loop leaves the reader
            // standing on the last attribute, and the call after it moves back to the element
            // before reading goes on.
            while (xmlTextReaderMoveToNextAttribute(reader) == 1)
                node->AddAttribute(text(xmlTextReaderConstLocalName(reader)), text(xmlTextReaderConstValue(reader)));
            xmlTextReaderMoveToElement(reader);
            last = node;
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            // Only the end tag of an element that had child elements has a smaller depth than
            // currentDepth, and it climbs one level. The end tag of a childless element has the
            // same depth and must not pop, or its next sibling would be attached one level too
            // high.
            if (depth < currentDepth && !parents.empty()) {
                parent = parents.back();
                parents.pop_back();
                currentDepth = depth;
            }
        } else if (type == XML_READER_TYPE_TEXT) {
            // Text belongs to the element started last, also when that is an earlier
            // child of the text's own parent; an element keeps its first text.
            const std::string value = text(xmlTextReaderConstValue(reader));
            // The text is stored as if it were an attribute named "Value", which is where
            // GetLocalizedText looks for a translation. Blank text between tags and CDATA sections
            // have node types of their own and do not get here.
            if (!value.empty() && last)
                last->AddAttribute("Value", value);
        }
    }
    // Each way out of the loop is a break, so the reader is freed after failures too; a return
    // inside the loop would leak it.
    xmlFreeTextReader(reader);
    return status;
}

// First stage: the node tree. Returns HResultFalse after a complete document, or the
// reader's error with the nodes read up to the break.
HRESULT readNodeTree(const std::string& data, const std::string& name, XmlTempNodePtr& document,
                     std::vector<std::string>& problems)
{
    {
        // The fast reading works on its own tree and its own problem list. Both are dropped unless
        // it finished without a single callback or problem, so nothing of it can appear twice
        // after the second reading.
        std::vector<std::string> ignored;
        ReaderErrors errors;
        errors.problems = &ignored;
        errors.quiet = true;
        auto whole = std::make_shared<XmlTempNode>(std::string());
        if (readNodes(data, name, whole, FeedPieceWhole, errors) == HResultFalse && !errors.seen && ignored.empty()) {
            document = std::move(whole);
            return HResultFalse;
        }
    }
    ReaderErrors errors;
    errors.problems = &problems;
    document = std::make_shared<XmlTempNode>(std::string());
    return readNodes(data, name, document, FeedPieceBroken, errors);
}

// "id", "icon", "fontsize" and "selection": a decimal number with leading blanks and a
// sign, trailing characters ignored; anything else is a conversion error.
int32_t convertInt(const std::string& value)
{
    // The library's own exception text does not name the value. It is replaced because Load shows
    // the message to the user. " 12px" gives 12, "px" is not a number and "99999999999" is out of
    // range; the last two end the section being read.
    try {
        return std::stoi(value);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("\"" + value + "\" is not a number");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("\"" + value + "\" is out of range");
    }
}

// Number attributes of number elements: the leading number, 0 when there is none.
int32_t leadingInt(const std::string& value, int32_t absent)
{
    // The default stands in only for an empty value. "12.7" gives 12, "abc" gives 0 and
    // "3000000000" is held at 2147483647; strtoll limits even longer numbers itself, so the range
    // tests below still work for them.
    if (value.empty())
        return absent;
    errno = 0;
    const long long v = std::strtoll(value.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

float leadingFloat(const std::string& value, float absent)
{
    if (value.empty())
        return absent;
    // from_chars reads the C locale's decimal point whatever the user's locale says.
    const char* p = value.c_str();
    const char* end = p + value.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    // from_chars accepts a minus sign but neither a plus sign nor leading blanks, so both are
    // skipped by hand.
    if (p < end && *p == '+')
        ++p;
    float v = 0.0f;
    const auto result = std::from_chars(p, end, v);
    // Text without a number and a number outside the float range both give 0, not the default.
    // Trailing characters are ignored: "1,5" gives 1.
    return result.ec == std::errc() ? v : 0.0f;
}

std::string resolveLonger(const std::string& value)
{
    // An empty or one-character value is taken literally and never looked up as a reference.
    return value.size() > 1 ? ResolveTextReference(value) : value;
}

}  // namespace

// Runs the stages in order: bytes, node tree, texts, elements. Only the problem list is cleared at
// the start; the texts and elements of a file are added to what the table and the tree already
// hold.
HRESULT GUIManager::Load(const std::filesystem::path& path)
{
    loadProblems_.clear();
    std::string data;
    std::string why;
    HRESULT status = readFile(path, data, why);
    if (status < 0) {
        loadProblems_.push_back(why);
        return status;
    }
    XmlTempNodePtr document;
    const HRESULT readerStatus = readNodeTree(data, path.string(), document, loadProblems_);
    // Other reader errors do not stop here: the tree holds what came before the break, it is
    // applied below, and the error is returned at the end.
    if (readerStatus == OutOfMemory)
        return readerStatus;

    XmlTempNodePtr gui = document->FindChild("GUI");
    if (!gui) {
        loadProblems_.push_back("the root element is not \"GUI\"");
        return HResultFail;
    }
    // The sections' errors end the section (as the format says) but are not kept
    // quiet: the caller shows them.
    auto report = [this](const std::string& message) {
        DebugOutput(message + "\n");
        loadProblems_.push_back(message);
    };
    // The section may be missing. It is read before "Elements" whatever their order in the file.
    // An error in it keeps the texts inserted so far and does not prevent the elements from being
    // read.
    if (XmlTempNodePtr strings = gui->FindChild("Strings")) {
        try {
            ReadStrings(strings);
        } catch (const std::exception& e) {
            report(std::string("\"Strings\": ") + e.what() + "; the texts after it are left out");
        } catch (...) {
            report("\"Strings\": Unknown exception; the texts after it are left out");
        }
    }
    XmlTempNodePtr elements = gui->FindChild("Elements");
    if (!elements) {
        loadProblems_.push_back("there is no \"Elements\" section");
        return HResultFail;
    }
    try {
        ReadElements(elements, root_);
    } catch (const std::exception& e) {
        // The returned status describes the XML only. A well-formed file with a bad element still
        // returns HResultFalse, so a caller learns of the bad element from GetLoadProblems alone.
        report(std::string("\"Elements\": ") + e.what() + "; the elements after it are left out");
        return readerStatus;
    } catch (...) {
        report("\"Elements\": Unknown exception; the elements after it are left out");
        return readerStatus;
    }
    // Reached only when the whole "Elements" section went through; after an error in it the root
    // keeps its former title.
    root_->SetTitle(GetGUIText("MainMenu"));
    return readerStatus;
}

// The table's lock is held over the whole section, as InsertLocked expects its caller to hold it;
// the guard also releases it when an entry throws.
void GUIManager::ReadStrings(const XmlTempNodePtr& section)
{
    GUITextTable& table = GUITextTable::Instance();
    std::lock_guard<std::mutex> guard(table.Lock());
    for (const XmlTempNodePtr& entry : section->GetChildren()) {
        std::string value = entry->GetAttribute("text");
        // The "text" attribute is the fallback and stays when no translation matches. An entry
        // with text "Exit" and a "String" of lang "de" holding "Beenden" gives "Beenden" for "de"
        // and "Exit" for "fr".
        GetLocalizedText(entry, language_, value);
        if (!table.InsertLocked(entry->GetName(), value))
            throw std::runtime_error("String key not unique");
    }
}

// The first child with exactly this language wins, and children after it are not checked. Without
// a match value stays untouched, which is why callers fill it with their fallback first. A child
// of another name throws and so ends the caller's section.
bool GUIManager::GetLocalizedText(const XmlTempNodePtr& node, const std::string& language, std::string& value)
{
    for (const XmlTempNodePtr& child : node->GetChildren()) {
        if (child->GetName() != "String")
            throw std::runtime_error("Node 'String' expected");
        if (child->GetAttribute("lang") == language) {
            value = child->GetAttribute("Value");
            return true;
        }
    }
    return false;
}

// Recursive: a group's "Childs" node leads from ReadChildNodes back here with the group as parent.
// An exception leaves all levels at once and ends the section, while elements already added stay
// in the tree.
void GUIManager::ReadElements(const XmlTempNodePtr& section, const GUIElementPtr& parent)
{
    for (const XmlTempNodePtr& node : section->GetChildren()) {
        const std::string idText = node->GetAttribute("id");
        if (idText.empty())
            throw std::runtime_error("Empty 'id' attribute");
        const std::string iconText = node->GetAttribute("icon");
        const std::string fontText = node->GetAttribute("fontsize");
        const std::string scopeText = node->GetAttribute("scope");
        const std::string tag = node->GetAttribute("tag");
        // The numbers are converted before the element is created, so a bad id, icon or font size
        // adds nothing to the tree.
        const int32_t id = convertInt(idText);
        const int32_t icon = iconText.empty() ? -1 : convertInt(iconText);
        const int32_t fontSize = fontText.empty() ? 16 : convertInt(fontText);
        const std::string title = resolveLonger(node->GetAttribute("title"));
        const std::string description = resolveLonger(node->GetAttribute("description"));
        // Only the exact text "0" switches these off; a missing attribute or any other text, even
        // "false", means on.
        const bool enabled = node->GetAttribute("enabled") != "0";
        const bool visible = node->GetAttribute("visible") != "0";
        uint32_t scope = ScopeAll;
        if (!scopeText.empty()) {
            // A given scope starts from nothing and gains one bit for each name found anywhere in
            // the text, so "2D,VR" sets both bits and a text with neither name leaves no scope at
            // all.
            scope = 0;
            if (scopeText.find("2D") != std::string::npos)
                scope |= ScopeDesktop;
            if (scopeText.find("VR") != std::string::npos)
                scope |= ScopeVR;
        }

        const std::string& kind = node->GetName();
        GUIElementPtr element;
        if (kind == "ElementGroup") {
            element = std::make_shared<GUIElementGroup>(this, id, title, icon);
        } else if (kind == "ElementChoose") {
            const std::string selection = node->GetAttribute("selection");
            element = std::make_shared<GUIElementChoose>(this, id, title, std::vector<std::string>(),
                                                         selection.empty() ? 0 : convertInt(selection), icon);
        } else if (kind == "ElementLabel") {
            element = std::make_shared<GUIElementLabel>(this, id, title, icon);
        } else if (kind == "ElementText") {
            element = std::make_shared<GUIElementText>(this, id, title, icon);
        } else if (kind == "ElementButton") {
            element = std::make_shared<GUIElementButton>(this, id, title, icon);
        } else if (kind == "ElementParentButton") {
            element = std::make_shared<GUIElementParentButton>(this, id, title, icon);
        } else if (kind == "ElementTextEdit") {
            element = std::make_shared<GUIElementTextEdit>(this, id, title,
                                                           resolveLonger(node->GetAttribute("edittext")), icon);
        } else if (kind == "ElementCheckBox") {
            auto box = std::make_shared<GUIElementCheckBox>(this, id, title, icon);
            box->SetChecked(node->GetAttribute("checked") == "1");
            element = box;
        } else if (kind == "ElementDraw") {
            element = std::make_shared<GUIElementDraw>(this, id, title, icon);
        } else if (kind == "ElementNumberFloat") {
            element = std::make_shared<GUIElementNumberFloat>(
                this, id, title, leadingFloat(node->GetAttribute("number"), 0.0f),
                leadingFloat(node->GetAttribute("min"), -100.0f), leadingFloat(node->GetAttribute("max"), 100.0f),
                leadingFloat(node->GetAttribute("step1"), 0.05f), leadingFloat(node->GetAttribute("step2"), 1.0f),
                icon);
        } else if (kind == "ElementNumberInt") {
            element = std::make_shared<GUIElementNumberInt>(
                this, id, title, leadingInt(node->GetAttribute("number"), 0),
                leadingInt(node->GetAttribute("min"), -100), leadingInt(node->GetAttribute("max"), 100),
                leadingInt(node->GetAttribute("step1"), 1), leadingInt(node->GetAttribute("step2"), 5), icon);
        } else {
            throw std::runtime_error("Invalid Node Type");
        }

        // Set before the child nodes are read, because a "Description" child replaces it when it
        // has the user's language.
        element->SetDescription(description);
        // Added before its child nodes are read, so nested elements are attached to a group that
        // is already in the tree. If a child node fails, this element stays with the title and
        // children it has got so far.
        AddElement(parent, element);
        ReadChildNodes(node, element);
        // Only after the child nodes: an element whose children failed keeps defaults.
        element->SetScope(scope);
        element->SetEnabled(enabled);
        element->SetVisible(visible);
        element->SetFontSize(fontSize);
        if (!tag.empty())
            element->SetTag(GUIElementValue::CreateString(tag));
    }
}

void GUIManager::ReadChildNodes(const XmlTempNodePtr& node, const GUIElementPtr& element)
{
    for (const XmlTempNodePtr& child : node->GetChildren()) {
        const std::string& name = child->GetName();
        if (name == "Title") {
            // Starts with the title from the attribute; the element is changed only when a
            // translation is found.
            std::string value = element->GetTitle();
            if (GetLocalizedText(child, language_, value))
                element->SetTitle(value);
        } else if (name == "Description") {
            std::string value = element->GetDescription();
            if (GetLocalizedText(child, language_, value))
                element->SetDescription(value);
        } else if (name == "Childs") {
            if (!dynamic_cast<GUIElementGroup*>(element.get()))
                throw std::runtime_error("Node 'Childs' is only for 'ElementGroup'");
            ReadElements(child, element);
        } else if (name == "EditText") {
            auto* edit = dynamic_cast<GUIElementTextEdit*>(element.get());
            if (!edit)
                throw std::runtime_error("Node 'EditText' is only for 'ElementTextEdit'");
            std::string value = edit->GetEditText();
            if (GetLocalizedText(child, language_, value))
                edit->SetEditText(value);
        } else if (name == "Selections") {
            auto* choose = dynamic_cast<GUIElementChoose*>(element.get());
            if (!choose)
                throw std::runtime_error("Node 'Selections' is only for 'ElementChoose'");
            // The list is collected first and handed over once. Unlike the outer loop, this one
            // skips nodes of other names instead of throwing.
            std::vector<std::string> selections;
            for (const XmlTempNodePtr& selection : child->GetChildren()) {
                if (selection->GetName() != "Selection")
                    continue;
                std::string value = resolveLonger(selection->GetAttribute("title"));
                GetLocalizedText(selection, language_, value);
                // Empty entries are left out and the later ones move up: of "A", "" and "C", the
                // last gets index 1. An index in the "selection" attribute has to be counted that
                // way.
                if (!value.empty())
                    selections.push_back(value);
            }
            choose->SetSelections(selections);
        } else {
            // An unknown node is an error and not skipped, so a misspelt name ends the whole
            // "Elements" section and shows up in the load problems.
            throw std::runtime_error("Node is invalid");
        }
    }
}

}  // namespace ZARNMenu
