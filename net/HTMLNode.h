// HTMLNode: a fetched web page as a tree of its elements, as the link extractors
// (InternetLinks.h) walk it. Parsed with gumbo.
//
// Each node keeps its tag in upper case ("BODY", "A", "TR", "TD"), the first line
// of its rendered text (its inner text: runs of white space fold into one space,
// <br> and the ends of block elements break lines, script and style are left out;
// a line is kept up to about 300 bytes, never splitting a UTF-8 character; when
// more lines or more text follow, "..." is appended), and for "A" and "LINK" elements
// the unescaped href. A page has no address of its own, so a href without a
// scheme reads "about:" followed by the href as written (/release/x gives
// about:/release/x).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class HTMLNode;
using HTMLNodePtr = std::shared_ptr<HTMLNode>;

// The extensions that count as downloads, looked for as pieces of this text.
inline constexpr const char* DownloadExtensionList = ".gz.rar.zip.prg.d64.g64.t64.crt";

class HTMLNode {
public:
    explicit HTMLNode(std::string tag) : tag(std::move(tag)) {}

    // A new child with the tag, appended after the existing ones.
    HTMLNodePtr AddChild(const std::string& childTag);
    void SetLink(const std::string& text) { link = text; }

    bool IsTag(const std::string& text) const { return tag == text; }
    // An "A" element with a non-empty link.
    bool IsLink() const { return tag == "A" && !link.empty(); }
    bool HasFileExtension() const;
    // A link whose extension occurs in DownloadExtensionList.
    bool IsDownloadLink() const;

    std::string tag;
    std::string text;
    std::string link;
    std::vector<HTMLNodePtr> children;
};

// The extension of a link: the letters and digits after a dot up to the end of the
// link or a "?" (possibly none: "name." has the empty extension). A dot followed
// by anything else is passed over: /files/game.d64 gives d64, download.php?id=5
// php, name.tar.gz gz, /dir.old/file none.
bool GetFileExtension(const std::string& link, std::string& extension);

// How much of a page is parsed: what lies beyond is not looked at (and a search
// does not receive it).
inline constexpr size_t MaxParsedBytes = size_t(8) << 20;

// Parses the page into a tree under a root node "BODY" (the body's elements as
// its children), at most its first MaxParsedBytes. A page that cannot be parsed
// gives a root without children. Always 0. A large page is parsed in pieces, each
// begun with the start tags of the elements the piece before left open, so that the
// parser's own tree never holds more than a piece; the pieces join into one tree
// (an element's first line goes on across them).
int LoadHTMLDocument(const std::string& pageText, HTMLNodePtr& root);
