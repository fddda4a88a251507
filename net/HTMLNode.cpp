#include "net/HTMLNode.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/String.h"
#include "net/InternetUrl.h"
#include "net/NetDebug.h"

namespace {

// Pages nest a few dozen levels; deeper ones are cut off there instead of
// exhausting the stack.
constexpr int MaxDepth = 256;

// The parser's time grows with the square of the nesting depth (a page of 20000
// unclosed <div> takes it most of a minute), and a search cannot be stopped while
// it runs: the page is cut where the elements still open would exceed this many,
// and pages are parsed up to MaxParsedBytes.
constexpr int MaxOpenElements = 512;

// A first line is shown as one menu line: what lies beyond this is cut like a
// further line. Every element keeps its own, so an uncapped line would cost the
// text of its whole subtree per element (a gigabyte for a deep page of 8 MB).
constexpr size_t MaxLineBytes = 300;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isBlock(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL:
    case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR: case GUMBO_TAG_UL: case GUMBO_TAG_LISTING: case GUMBO_TAG_PLAINTEXT:
        return true;
    default:
        return false;
    }
}

bool isHidden(GumboTag tag)
{
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT ||
           tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_TITLE;
}

const GumboVector* childrenOf(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    return nullptr;
}

// The piece of a large page being read: the elements its start tags made (the first
// `prefixLength` bytes) began in an earlier piece, and those of `open` go on in the
// next one. Null: the page is read whole.
struct Piece {
    size_t prefixLength = 0;
    std::vector<const GumboNode*> open;
};

// The first line of an element's rendered text, built only as far as needed:
// once a line break is followed by more text, or the line is MaxLineBytes long,
// the rest is not looked at. Across the pieces of a large page an element's line is
// continued piece by piece (Continue), its elements' starts and ends taken where
// they really are.
class FirstLine {
public:
    std::string Of(const GumboNode* element, const Piece* piece)
    {
        piece_ = piece;
        Walk(element, 0, false);
        piece_ = nullptr;
        return Result();
    }
    // Goes on with the element that continues, in the next piece, the one walked.
    void Continue(const GumboNode* element, const Piece* piece) { Of(element, piece); }
    std::string Result() const { return cut_ ? line_ + "..." : line_; }

private:
    void Text(const char* text, size_t length, bool preformatted)
    {
        for (size_t i = 0; i < length && !cut_; ++i) {
            const char c = text[i];
            if (preformatted && c == '\n') {
                breakPending_ = true;
            } else if (isSpace(c)) {
                spacePending_ = true;
            } else {
                // A UTF-8 character is never split: its continuation bytes follow it in.
                const bool startsCharacter = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                if (!line_.empty() && (breakPending_ || (line_.size() >= MaxLineBytes && startsCharacter))) {
                    cut_ = true;
                    return;
                }
                if (!line_.empty() && spacePending_)
                    line_ += ' ';
                line_ += c;
                spacePending_ = breakPending_ = false;
            }
        }
    }

    void Walk(const GumboNode* node, int depth, bool preformatted)
    {
        if (cut_ || depth > MaxDepth)
            return;
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            Text(node->v.text.text, std::strlen(node->v.text.text), preformatted);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            break;
        default:
            return;
        }
        const GumboTag tag = node->v.element.tag;
        if (isHidden(tag))
            return;
        if (tag == GUMBO_TAG_BR) {
            breakPending_ = true;
            return;
        }
        const bool startsHere = !piece_ || node->v.element.start_pos.offset >= piece_->prefixLength;
        const bool endsHere =
            !piece_ || std::find(piece_->open.begin(), piece_->open.end(), node) == piece_->open.end();
        const bool block = isBlock(tag);
        if (block && depth > 0 && startsHere)
            breakPending_ = true;
        const bool pre = preformatted || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING;
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length && !cut_; ++i)
            Walk(static_cast<const GumboNode*>(children.data[i]), depth + 1, pre);
        if (!endsHere)
            return;
        if (block && depth > 0)
            breakPending_ = true;
        else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)
            spacePending_ = true;
    }

    const Piece* piece_ = nullptr;
    std::string line_;
    bool spacePending_ = false;
    bool breakPending_ = false;
    bool cut_ = false;
};

std::string tagName(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return ToUpper(gumbo_normalized_tagname(element.tag));
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return ToUpper(std::string(original.data ? original.data : "", original.length));
}

bool hasScheme(const std::string& href)
{
    if (href.empty() || !std::isalpha(static_cast<unsigned char>(href[0])))
        return false;
    for (char c : href) {
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// The href as a document without an address of its own reports it.
std::string resolvedHref(const std::string& written)
{
    const size_t first = written.find_first_not_of(" \t\n\r\f");
    const size_t last = written.find_last_not_of(" \t\n\r\f");
    const std::string href = first == std::string::npos ? std::string() : written.substr(first, last - first + 1);
    if (href.empty())
        return "about:blank";
    return hasScheme(href) ? href : "about:" + href;
}

void debugLine(int depth, const GumboNode* node, const HTMLNode& child)
{
    std::string line(static_cast<size_t>(std::min(depth * 3, 132)), ' ');
    auto attribute = [&](const char* name) {
        const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
        return a ? std::string(a->value) : std::string();
    };
    const std::string id = attribute("id"), cls = attribute("class"), title = attribute("title");
    if (!id.empty())
        line += "ID[" + id + "] ";
    line += "TAG[" + child.tag + "] ";
    if (!cls.empty())
        line += "CLASS[" + cls + "] ";
    if (!title.empty())
        line += "TITLE[" + title + "] ";
    if (!child.text.empty())
        line += "INNER[" + child.text + "] ";
    if (!child.link.empty())
        line += (child.tag == "LINK" ? "LINK[" : "A[") + child.link + "] ";
    NetDebugPrint(line + "\n");
}

void ReadHTMLElements(const GumboNode* parent, int depth, HTMLNode& parentNode, const Piece* piece);

void ReadHTMLElement(const GumboNode* node, int depth, HTMLNode& parentNode, const Piece* piece)
{
    HTMLNodePtr child = parentNode.AddChild(tagName(node));
    child->text = FirstLine().Of(node, piece);
    if (node->v.element.tag == GUMBO_TAG_A || node->v.element.tag == GUMBO_TAG_LINK) {
        if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href"))
            child->SetLink(UnescapeUrl(resolvedHref(href->value)));
    }
    debugLine(depth, node, *child);
    ReadHTMLElements(node, depth + 1, *child, piece);
}

void ReadHTMLElements(const GumboNode* parent, int depth, HTMLNode& parentNode, const Piece* piece)
{
    if (depth > MaxDepth)
        return;
    const GumboVector* children = childrenOf(parent);
    if (!children)
        return;
    for (unsigned i = 0; i < children->length; ++i) {
        const auto* node = static_cast<const GumboNode*>(children->data[i]);
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            ReadHTMLElement(node, depth, parentNode, piece);
    }
}

// --- pieces of a large page ---

// Pieces are about this long; a page no longer is parsed whole, at once.
constexpr size_t PieceBytes = 256 * 1024;
// Elements whose text the parser takes as text up to their end tag: no piece starts
// within one.
constexpr const char* RawTextElements[] = {"script", "style", "textarea", "title", "xmp", "iframe",
                                           "noembed", "noframes", "noscript", "plaintext"};

bool isRawText(const std::string& name)
{
    for (const char* raw : RawTextElements)
        if (name == raw)
            return true;
    return false;
}

// Past the '>' that ends the tag starting at `at` (quoted attribute values may hold
// '>'), or `end`.
size_t skipTag(const std::string& page, size_t at, size_t end)
{
    char quote = 0;
    for (size_t i = at + 1; i < end; ++i) {
        const char c = page[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return end;
}

// Where the piece that starts at `start` ends: at the first start tag (outside
// comments, tags and raw text) from PieceBytes on, or at `end`.
size_t pieceEnd(const std::string& page, size_t start, size_t end)
{
    if (end - start <= PieceBytes)
        return end;
    const size_t target = start + PieceBytes;
    size_t i = start;
    while (i < end) {
        const size_t lt = page.find('<', i);
        if (lt == std::string::npos || lt >= end)
            return end;
        if (page.compare(lt, 4, "<!--") == 0) {
            const size_t close = page.find("-->", lt + 4);
            i = close == std::string::npos ? end : close + 3;
            continue;
        }
        const char next = lt + 1 < end ? page[lt + 1] : '\0';
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            i = next == '/' || next == '!' || next == '?' ? skipTag(page, lt, end) : lt + 1;
            continue;
        }
        if (lt >= target)
            return lt;
        size_t nameEnd = lt + 1;
        while (nameEnd < end && (std::isalnum(static_cast<unsigned char>(page[nameEnd])) || page[nameEnd] == '-'))
            ++nameEnd;
        const std::string name = ToLower(page.substr(lt + 1, nameEnd - lt - 1));
        i = skipTag(page, lt, end);
        if (isRawText(name)) {
            const size_t close = ToLower(name) == "plaintext" ? std::string::npos : page.find("</", i);
            // The raw text runs to its own end tag (compared without regard to case).
            size_t at = close;
            while (at != std::string::npos && at < end && ToLower(page.substr(at + 2, name.size())) != name)
                at = page.find("</", at + 2);
            i = at == std::string::npos || at >= end ? end : at;
        }
    }
    return end;
}

const GumboNode* lastElementChild(const GumboNode* node)
{
    const GumboVector* children = childrenOf(node);
    for (unsigned i = children ? children->length : 0; i > 0; --i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i - 1]);
        if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
            return child;
    }
    return nullptr;
}

bool isVoid(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// The elements a piece leaves open: its last elements, which the parser closed only
// at the piece's end.
std::vector<const GumboNode*> OpenElements(const GumboNode* body)
{
    std::vector<const GumboNode*> open;
    for (const GumboNode* element = lastElementChild(body);
         element && open.size() < static_cast<size_t>(MaxOpenElements); element = lastElementChild(element)) {
        if (element->v.element.original_end_tag.length != 0 || isVoid(element->v.element.tag))
            break;
        open.push_back(element);
    }
    return open;
}

// An element of the page left open by a piece: its node, and its first line so far.
struct OpenNode {
    HTMLNode* node;
    FirstLine line;
};

// Puts a piece's elements into the page's tree. The elements its start tags made
// are those of `open`, left open by the piece before: they get the elements the
// piece adds inside them, and their first lines go on; the rest is new.
void MergePiece(const GumboNode* parent, HTMLNode& node, std::vector<OpenNode>& open, size_t level,
                const Piece& piece, int depth)
{
    const GumboVector* children = childrenOf(parent);
    if (!children || depth > MaxDepth)
        return;
    for (unsigned i = 0; i < children->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE)
            continue;
        if (level < open.size() && child->v.element.start_pos.offset < piece.prefixLength) {
            OpenNode& continued = open[level];
            continued.line.Continue(child, &piece);
            continued.node->text = continued.line.Result();
            MergePiece(child, *continued.node, open, level + 1, piece, depth + 1);
            continue;
        }
        ReadHTMLElement(child, depth, node, &piece);
    }
}

// The nodes of the elements the piece leaves open (`elements`), with their first
// lines so far, and their start tags, with which the next piece begins so that it is
// parsed where they stand.
void NextOpen(const std::vector<const GumboNode*>& elements, HTMLNode& root, std::vector<OpenNode>& open,
              const Piece& piece, std::string& prefix)
{
    std::vector<OpenNode> next;
    HTMLNode* node = &root;
    for (size_t level = 0; level < elements.size() && !node->children.empty(); ++level) {
        const GumboNode* element = elements[level];
        node = node->children.back().get();
        if (level < open.size() && element->v.element.start_pos.offset < piece.prefixLength) {
            next.push_back(open[level]);
        } else {
            OpenNode started{node, FirstLine()};
            started.line.Of(element, &piece);
            next.push_back(std::move(started));
        }
        prefix += "<" + ToLower(tagName(element)) + ">";
    }
    open.swap(next);
}

const GumboNode* findBody(const GumboNode* html)
{
    const GumboVector* children = childrenOf(html);
    for (unsigned i = 0; children && i < children->length; ++i) {
        const auto* node = static_cast<const GumboNode*>(children->data[i]);
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_BODY)
            return node;
    }
    return nullptr;
}

// Elements that never stay open (void) or close without an end tag when a
// sibling starts: they do not deepen the tree.
bool keepsNoDepth(const std::string& name)
{
    static const char* const Names[] = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
        "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "rb", "rt", "rp", "thead", "tbody",
        "tfoot", "colgroup", "caption", "html", "head", "body", "frame", "keygen", "basefont", "bgsound", "image",
    };
    for (const char* n : Names)
        if (name == n)
            return true;
    return false;
}

// How much of the page to parse: all of it, unless the elements left open (an
// estimate from the tags, skipping comments and script and style text) exceed
// MaxOpenElements, or the page is larger than MaxParsedBytes.
size_t parseableLength(const std::string& page)
{
    const size_t size = std::min(page.size(), MaxParsedBytes);
    int open = 0;
    size_t i = 0;
    while ((i = page.find('<', i)) != std::string::npos && i < size) {
        const size_t tagStart = i;
        if (page.compare(i, 4, "<!--") == 0) {
            const size_t end = page.find("-->", i + 4);
            if (end == std::string::npos)
                break;
            i = end + 3;
            continue;
        }
        const bool closing = i + 1 < size && page[i + 1] == '/';
        size_t nameEnd = i + (closing ? 2 : 1);
        while (nameEnd < size && (std::isalnum(static_cast<unsigned char>(page[nameEnd])) || page[nameEnd] == '-'))
            ++nameEnd;
        const std::string name = ToLower(page.substr(i + (closing ? 2 : 1), nameEnd - i - (closing ? 2 : 1)));
        i = nameEnd;
        if (name.empty() || keepsNoDepth(name))
            continue;
        if (closing) {
            open = std::max(0, open - 1);
            continue;
        }
        if (++open > MaxOpenElements)
            return tagStart;
        if (name == "script" || name == "style") {
            const size_t end = page.find("</" + name, i);
            if (end == std::string::npos)
                break;
            i = end;
        }
    }
    return size;
}

}  // namespace

HTMLNodePtr HTMLNode::AddChild(const std::string& childTag)
{
    children.push_back(std::make_shared<HTMLNode>(childTag));
    return children.back();
}

bool HTMLNode::HasFileExtension() const
{
    std::string extension;
    return IsLink() && GetFileExtension(link, extension);
}

bool HTMLNode::IsDownloadLink() const
{
    std::string extension;
    return IsLink() && GetFileExtension(link, extension) &&
           std::string(DownloadExtensionList).find(extension) != std::string::npos;
}

bool GetFileExtension(const std::string& link, std::string& extension)
{
    size_t dot = link.find('.');
    while (dot != std::string::npos) {
        size_t end = dot + 1;
        while (end < link.size() && std::isalnum(static_cast<unsigned char>(link[end])))
            ++end;
        if (end == link.size() || link[end] == '?') {
            extension = link.substr(dot + 1, end - dot - 1);
            return true;
        }
        dot = link.find('.', dot + 1);
    }
    return false;
}

int LoadHTMLDocument(const std::string& pageText, HTMLNodePtr& root)
{
    root = std::make_shared<HTMLNode>("BODY");
    const size_t length = parseableLength(pageText);
    if (length <= PieceBytes) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, pageText.data(), length);
        if (!output)
            return 0;
        if (const GumboNode* body = output->root ? findBody(output->root) : nullptr)
            ReadHTMLElements(body, 0, *root, nullptr);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        return 0;
    }
    // The parser's tree costs tens of times the text it holds: a large page is parsed
    // a piece at a time, each piece's tree gone before the next is parsed.
    std::vector<OpenNode> open;  // the elements open where the next piece starts
    std::string prefix;          // their start tags, which the next piece begins with
    for (size_t start = 0; start < length;) {
        const size_t stop = pieceEnd(pageText, start, length);
        std::string text;
        text.reserve(prefix.size() + (stop - start));
        text.append(prefix).append(pageText, start, stop - start);
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
        if (!output)
            return 0;
        Piece piece;
        piece.prefixLength = prefix.size();
        prefix.clear();
        if (const GumboNode* body = output->root ? findBody(output->root) : nullptr) {
            if (stop < length)
                piece.open = OpenElements(body);
            MergePiece(body, *root, open, 0, piece, 0);
            NextOpen(piece.open, *root, open, piece, prefix);
        } else {
            open.clear();
        }
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        start = stop;
    }
    return 0;
}
