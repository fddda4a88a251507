/*
 * Turns the text of a search page into a list of links. GetLinks parses the text into a tree, and
 * CollectLinks walks it, parents before children, asking the virtual ExtractLink about each node;
 * a null answer leaves the node out. The two site rules ignore the mode and set the link type
 * themselves.
 */
#include "net/InternetLinks.h"

namespace {

constexpr const char* AboutPrefix = "about:";
// Must stay the length of AboutPrefix, since the prefix is both compared and cut off by this
// count.
constexpr size_t AboutPrefixLength = 6;

}  // namespace

InternetLinkPtr MakeInternetLink(int32_t type, std::string name, std::string url)
{
    auto link = std::make_shared<InternetLink>();
    link->type = type;
    link->name = std::move(name);
    link->url = std::move(url);
    return link;
}

std::shared_ptr<InternetLinks> MakeInternetLinksCSDB(const std::string& baseUrl)
{
    return std::make_shared<InternetLinksCSDB>(baseUrl);
}

std::shared_ptr<InternetLinks> MakeInternetLinksCBM8Bit(const std::string& baseUrl)
{
    return std::make_shared<InternetLinksCBM8Bit>(baseUrl);
}

InternetLinks::InternetLinks(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

// The result refers to the member list, which the next call clears; a caller that needs links for
// longer must copy their pointers.
const std::vector<InternetLinkPtr>& InternetLinks::GetLinks()
{
    root_.reset();
    links_.clear();
    LoadHTMLDocument(pageText_, root_);
    std::vector<HTMLNodePtr> ancestors;
    CollectLinks(ancestors, root_, 0);
    return links_;
}

void InternetLinks::CollectLinks(std::vector<HTMLNodePtr>& ancestors, const HTMLNodePtr& node, int32_t mode)
{
    if (!node)
        return;
    // The node is offered before it joins the ancestors, so ancestors.back() is its parent and the
    // list is empty for the root. The pop after the loop restores this for the next sibling.
    if (InternetLinkPtr link = ExtractLink(ancestors, node, mode))
        links_.push_back(std::move(link));
    ancestors.push_back(node);
    for (const HTMLNodePtr& child : node->children)
        CollectLinks(ancestors, child, mode);
    ancestors.pop_back();
}

InternetLinkPtr InternetLinks::ExtractLink(const std::vector<HTMLNodePtr>&, const HTMLNodePtr& node, int32_t mode)
{
    bool keep = false;
    switch (mode) {
    case 0:
        keep = node->IsLink();
        break;
    case 1:
        keep = node->HasFileExtension();
        break;
    case 2:
        keep = node->IsDownloadLink();
        break;
    case 3:
        keep = node->IsLink() && !node->HasFileExtension();
        break;
    // A mode outside 0 to 3 keeps nothing.
    default:
        break;
    }
    return keep ? MakeInternetLink(mode, node->text, baseUrl_ + node->link) : nullptr;
}

InternetLinkPtr InternetLinksCSDB::ExtractLink(const std::vector<HTMLNodePtr>& ancestors, const HTMLNodePtr& node,
                                               int32_t)
{
    // An absolute href lacks the "about:" prefix and is refused here. The test for ancestors
    // protects the back() call below. For example, about:/release/download.php?id=5 loses six
    // characters and gives /release/download.php?id=5, which then follows the site root.
    if (!node->IsLink() || node->link.find("download.php") == std::string::npos || ancestors.empty() ||
        node->link.compare(0, AboutPrefixLength, AboutPrefix) != 0)
        return nullptr;
    std::string path = node->link.substr(AboutPrefixLength);
    // The site root is joined as text: a href without its leading slash must not
    // run into the host name.
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    return MakeInternetLink(1, ancestors.back()->text, baseUrl_ + path);
}

InternetLinkPtr InternetLinksCBM8Bit::ExtractLink(const std::vector<HTMLNodePtr>&, const HTMLNodePtr& node, int32_t)
{
    if (!node->IsTag("TR"))
        return nullptr;
    int cells = 0;
    for (const HTMLNodePtr& cell : node->children) {
        // The counter moves only for "TD" children, so header cells do not shift the columns; the
        // first two are counted and passed over.
        if (!cell->IsTag("TD") || ++cells < 3)
            continue;
        for (const HTMLNodePtr& anchor : cell->children) {
            if (!anchor->IsTag("A") || !anchor->IsLink())
                continue;
            // The download test comes first because such a link also has a file extension:
            // game.d64 gives 2, page.php 1, and a link without an extension 0.
            const int32_t type = anchor->IsDownloadLink() ? 2 : anchor->HasFileExtension() ? 1 : 0;
            return MakeInternetLink(type, cell->text, anchor->link);
        }
        // The third cell decides alone: without a usable anchor in it the row gives nothing, and
        // later cells are not tried.
        return nullptr;
    }
    return nullptr;
}
