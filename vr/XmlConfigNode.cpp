/*
 * Builds a tree of nodes from an XML file and answers lookups on it. The file is read whole into
 * memory, then handed piece by piece to a libxml2 pull reader, whose element, text and end events
 * the loop turns into nodes below the caller's root. Depth changes between events decide which
 * node is the current parent. Failures from the file, the parser or a refused document type end up
 * as one HRESULT and a log line, while nodes already attached stay in the tree.
 */
#include "vr/XmlConfigNode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <libxml/xmlreader.h>

#include "core/String.h"
#include "display/DisplayLog.h"
#include "platform/Files.h"

XmlConfigNode::XmlConfigNode(std::string name) : name_(std::move(name)) {}

const std::string& XmlConfigNode::GetAttribute(const std::string& name) const
{
    // The result is a reference into this node, to the map's value or to the shared empty member,
    // so it must not outlive the node.
    const auto it = attributes_.find(name);
    return it == attributes_.end() ? empty_ : it->second;
}

bool XmlConfigNode::AddAttribute(const std::string& name, const std::string& value)
{
    // emplace leaves an existing entry alone, so a duplicate changes neither the map nor the id.
    if (!attributes_.emplace(name, value).second)
        return false;
    if (name == "id")
        id_ = value;
    return true;
}

bool XmlConfigNode::ReplaceAttribute(const std::string& name, const std::string& value)
{
    const auto it = attributes_.find(name);
    if (it == attributes_.end())
        return false;
    it->second = value;
    // The id is a separate copy and must follow the map, or GetId would return the old value.
    if (name == "id")
        id_ = value;
    return true;
}

bool XmlConfigNode::HasAttribute(const std::string& name) const
{
    return attributes_.count(name) != 0;
}

XmlConfigNodePtr XmlConfigNode::FindChild(const std::string& name) const
{
    // Searches direct children in document order; of several with the same name the first is
    // returned.
    for (const XmlConfigNodePtr& child : children_)
        if (child->name_ == name)
            return child;
    return nullptr;
}

bool TryGetAttribute(const XmlConfigNodePtr& node, const std::string& name, std::string& value)
{
    if (!node)
        return false;
    // An attribute that is present but empty counts as missing here; HasAttribute tells the two
    // apart.
    const std::string& text = node->GetAttribute(name);
    if (text.empty())
        return false;
    value = text;
    return true;
}

bool ParseSceneBool(const std::string& text)
{
    // The comparison is case-sensitive, so "True" gives false.
    return text == "true" || text == "yes";
}

// Maps an errno value to the scene's result codes; values without a case of their own become
// SceneFail.
HRESULT SceneFileError(int err)
{
    switch (err) {
    case ENOENT:
        return SceneFileNotFound;
    case ENOTDIR:
        return ScenePathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return SceneAccessDenied;
    case ENOMEM:
    case EFBIG:
        return SceneOutOfMemory;
    default:
        return SceneFail;
    }
}

namespace {

// A scene file is a few hundred kilobytes; anything this large is not one.
constexpr size_t MaxSceneFileSize = size_t{64} << 20;

// XML errors in the reader's facility, the parser's error number in the low bits.
HRESULT readerError(int code)
{
    // The mask keeps the parser's number out of the facility bits: code 76 (0x4C) gives
    // 0xC00CE04C.
    return static_cast<HRESULT>(0xC00CE000u | (static_cast<uint32_t>(code) & 0xFFFu));
}

// A document type declaration is refused: no entity expansion, no external subset.
constexpr int DtdProhibited = 0xE2D;

// Holds the latest error the parser reported. The starting code of 1 gives a failed read a nonzero
// number even if nothing was reported.
struct ReaderErrors {
    int lastCode = 1;
    int line = 0;
    std::string message;
};

void onStructuredError(void* context, xmlErrorPtr error)
{
    if (!error)
        return;
    auto* errors = static_cast<ReaderErrors*>(context);
    errors->lastCode = error->code;
    errors->line = error->line;
    errors->message = error->message ? error->message : "error";
    // libxml2 ends its messages with a newline, which would break up the log lines that add their
    // own.
    while (!errors->message.empty() && (errors->message.back() == '\n' || errors->message.back() == ' '))
        errors->message.pop_back();
    DebugPrintA("XML line %d: %s\n", error->line, errors->message.c_str());
}

// The code alone names no reason: the file, the line and the parser's own words follow
// on the next line of the log.
void logReadError(HRESULT status, const std::string& path, int line, const std::string& reason)
{
    LogDXResult(status, "XmlReader::Read");
    const std::string name = std::filesystem::path(path).filename().string();
    LogFormat("DX", "%s line %d: %s\n", name.c_str(), line, reason.c_str());
}

// Turns the reader's null, its answer for an absent name or value, into an empty string.
std::string text(const xmlChar* value)
{
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

// Read position in the file text. It refers to the string without owning it, so the string must
// outlive the reader.
struct Feed {
    const std::string& data;
    size_t offset;
};

// Small pieces make the reader hand out every node before the point where a broken
// document breaks off.
constexpr size_t FeedPiece = 256;

// Copies out the next piece and returns its size; 0 tells the parser that the input has ended.
// With 600 bytes and a large enough buffer the calls return 256, 256, 88 and then 0.
int feedRead(void* context, char* buffer, int length)
{
    auto* feed = static_cast<Feed*>(context);
    const size_t n = std::min({static_cast<size_t>(length), FeedPiece, feed->data.size() - feed->offset});
    std::memcpy(buffer, feed->data.data() + feed->offset, n);
    feed->offset += n;
    return static_cast<int>(n);
}

}  // namespace

HRESULT ReadXmlConfigFile(const std::string& path, const XmlConfigNodePtr& root)
{
    std::string data;
    std::string why;
    // Cleared first so that an older error is not taken for this one; a failed read that leaves it
    // at 0 is reported as access denied.
    errno = 0;
    if (!zarn::platform::ReadWholeFile(path, MaxSceneFileSize, data, &why)) {
        const HRESULT hr = SceneFileError(errno ? errno : EACCES);
        LogDXResult(hr, "SHCreateStreamOnFile");
        return hr;
    }
    Feed feed{data, 0};
    // No network, no entity substitution (XML_PARSE_NOENT is not given), no DTD loading.
    xmlTextReaderPtr reader = xmlReaderForIO(&feedRead, nullptr, &feed, path.c_str(), nullptr, XML_PARSE_NONET);
    if (!reader) {
        LogDXResult(SceneOutOfMemory, "CreateXmlReader");
        return SceneOutOfMemory;
    }
    ReaderErrors errors;
    xmlTextReaderSetStructuredErrorHandler(reader, &onStructuredError, &errors);

    // New elements are attached to parent, and parents holds the ancestors to return to. For
    // <a><b><c/></b><d/></a>, c makes b the parent, the end of b brings back a, and d is attached
    // there. The root must not be null.
    XmlConfigNodePtr parent = root;
    std::vector<XmlConfigNodePtr> parents;
    XmlConfigNodePtr last;
    int currentDepth = 0;
    // Stays in place unless a failure overwrites it; errors the parser can continue after are
    // logged without changing it.
    HRESULT status = SceneFalse;
    for (;;) {
        const int read = xmlTextReaderRead(reader);
        if (read == 0)
            break;
        if (read < 0) {
            status = readerError(errors.lastCode);
            logReadError(status, path, errors.line ? errors.line : xmlTextReaderGetParserLineNumber(reader),
                         errors.message.empty() ? "the document breaks off" : errors.message);
            break;
        }
        const int depth = xmlTextReaderDepth(reader);
        if (depth < 0) {
            status = SceneFail;
            LogDXResult(status, "XmlReader::GetDepth");
            break;
        }
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            status = readerError(DtdProhibited);
            // The reader has looked past the declaration: its line is found in the text.
            const size_t at = data.find("<!DOCTYPE");
            const int line = at == std::string::npos
                                 ? xmlTextReaderGetParserLineNumber(reader)
                                 : 1 + static_cast<int>(std::count(data.begin(), data.begin() + at, '\n'));
            logReadError(status, path, line, "document type declarations are not accepted");
            break;
        }
        if (type == XML_READER_TYPE_ELEMENT) {
            auto node = std::make_shared<XmlConfigNode>(text(xmlTextReaderConstLocalName(reader)));
            // A deeper element is a child of the one started last, so that one becomes the parent
            // and the old parent is kept for the way back.
            if (depth > currentDepth && last) {
                parents.push_back(parent);
                parent = last;
            } else if (depth < currentDepth && !parents.empty()) {
                parent = parents.back();
                parents.pop_back();
            }
            parent->AddChild(node);
            // Local names drop the prefix, so x:id and id share one key and the first one read is
            // kept.
            while (xmlTextReaderMoveToNextAttribute(reader) == 1)
                node->AddAttribute(text(xmlTextReaderConstLocalName(reader)), text(xmlTextReaderConstValue(reader)));
            // Moves the reader back from the attributes to their element before the next read.
            xmlTextReaderMoveToElement(reader);
            last = node;
            currentDepth = depth;
        } else if (type == XML_READER_TYPE_TEXT) {
            if (last)
                last->SetText(text(xmlTextReaderConstValue(reader)));
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            // An element without child elements ends at its own depth and leaves the parent as it
            // is; a smaller depth means that the current parent itself has closed.
            if (depth < currentDepth && !parents.empty()) {
                parent = parents.back();
                parents.pop_back();
                currentDepth = depth;
            }
        }
    }
    // Each way out of the loop comes through here, so the reader is freed after failures too,
    // while the text and error record it points to still exist.
    xmlFreeTextReader(reader);
    return status;
}
