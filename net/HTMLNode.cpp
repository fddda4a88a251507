#include "net/HTMLNode.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>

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

// The first line of an element's rendered text, built only as far as needed:
// once a line break is followed by more text, or the line is MaxLineBytes long,
// the rest is not looked at.
class FirstLine {
public:
    std::string Of(const GumboNode* element)
    {
        Walk(element, 0, false);
        return cut_ ? line_ + "..." : line_;
    }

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
        const bool block = isBlock(tag);
        if (block && depth > 0)
            breakPending_ = true;
        const bool pre = preformatted || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING;
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length && !cut_; ++i)
            Walk(static_cast<const GumboNode*>(children.data[i]), depth + 1, pre);
        if (block && depth > 0)
            breakPending_ = true;
        else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)
            spacePending_ = true;
    }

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

void ReadHTMLElements(const GumboNode* parent, int depth, HTMLNode& parentNode)
{
    if (depth > MaxDepth)
        return;
    const GumboVector* children = childrenOf(parent);
    if (!children)
        return;
    for (unsigned i = 0; i < children->length; ++i) {
        const auto* node = static_cast<const GumboNode*>(children->data[i]);
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        HTMLNodePtr child = parentNode.AddChild(tagName(node));
        child->text = FirstLine().Of(node);
        if (node->v.element.tag == GUMBO_TAG_A || node->v.element.tag == GUMBO_TAG_LINK) {
            if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href"))
                child->SetLink(UnescapeUrl(resolvedHref(href->value)));
        }
        debugLine(depth, node, *child);
        ReadHTMLElements(node, depth + 1, *child);
    }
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
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, pageText.data(), parseableLength(pageText));
    if (!output)
        return 0;
    if (const GumboNode* body = output->root ? findBody(output->root) : nullptr)
        ReadHTMLElements(body, 0, *root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return 0;
}
