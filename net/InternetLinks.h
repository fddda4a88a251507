// InternetLinks: picks the links worth offering out of a search page. Each search
// service has its own rule, a subclass overriding ExtractLink:
// - InternetLinksCSDB keeps relative anchors to "download.php" and names them with
//   their parent element's text; the URL is the site root followed by the href.
// - InternetLinksCBM8Bit keeps, per table row, the first anchor among the own
//   children of the row's third cell, named with that cell's text, URL unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/HTMLNode.h"

// Link types: 0 a link, 1 with a file extension, 2 with a download extension,
// 3 without a file extension.
struct InternetLink {
    int32_t type = 0;
    std::string name;
    std::string url;
};
using InternetLinkPtr = std::shared_ptr<InternetLink>;

InternetLinkPtr MakeInternetLink(int32_t type, std::string name, std::string url);

class InternetLinks {
public:
    // `baseUrl`: the service's site root, without a trailing slash.
    explicit InternetLinks(std::string baseUrl);
    virtual ~InternetLinks() = default;

    void SetPageText(std::string text) { pageText_ = std::move(text); }
    const std::string& GetBaseUrl() const { return baseUrl_; }
    HTMLNodePtr GetRoot() const { return root_; }

    // Parses the page text (replacing the tree and the links of an earlier call)
    // and returns the links that ExtractLink keeps, in document order.
    const std::vector<InternetLinkPtr>& GetLinks();

    // Offers `node` and then its descendants to ExtractLink. `ancestors` runs from
    // the root down to the node's parent.
    void CollectLinks(std::vector<HTMLNodePtr>& ancestors, const HTMLNodePtr& node, int32_t mode);

    // The base rule: mode 0 every link, 1 links with a file extension, 2 download
    // links, 3 links without a file extension; type = mode, URL = base + link,
    // name = the node's text.
    virtual InternetLinkPtr ExtractLink(const std::vector<HTMLNodePtr>& ancestors, const HTMLNodePtr& node,
                                        int32_t mode);

protected:
    HTMLNodePtr root_;
    std::string baseUrl_;
    std::string pageText_;
    std::vector<InternetLinkPtr> links_;
};

class InternetLinksCSDB final : public InternetLinks {
public:
    using InternetLinks::InternetLinks;
    InternetLinkPtr ExtractLink(const std::vector<HTMLNodePtr>& ancestors, const HTMLNodePtr& node,
                                int32_t mode) override;
};

class InternetLinksCBM8Bit final : public InternetLinks {
public:
    using InternetLinks::InternetLinks;
    InternetLinkPtr ExtractLink(const std::vector<HTMLNodePtr>& ancestors, const HTMLNodePtr& node,
                                int32_t mode) override;
};

std::shared_ptr<InternetLinks> MakeInternetLinksCSDB(const std::string& baseUrl);
std::shared_ptr<InternetLinks> MakeInternetLinksCBM8Bit(const std::string& baseUrl);
