// One element of a scene file: name, text, attributes (each name once, the first value
// kept), children in document order and the copy of its "id". Nodes are shared; a
// parent owns its children.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vr/SceneTypes.h"

class XmlConfigNode;
using XmlConfigNodePtr = std::shared_ptr<XmlConfigNode>;

class XmlConfigNode {
public:
    explicit XmlConfigNode(std::string name);

    const std::string& GetName() const { return name_; }
    const std::string& GetText() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    const std::string& GetId() const { return id_; }

    // The value, or an empty text when the node has no such attribute.
    const std::string& GetAttribute(const std::string& name) const;
    // False (and no change) when the name is present; "id" also sets the node's id.
    bool AddAttribute(const std::string& name, const std::string& value);
    // Only an attribute the node has is replaced; false otherwise.
    bool ReplaceAttribute(const std::string& name, const std::string& value);
    bool HasAttribute(const std::string& name) const;

    XmlConfigNodePtr FindChild(const std::string& name) const;
    const std::vector<XmlConfigNodePtr>& GetChildren() const { return children_; }
    void AddChild(XmlConfigNodePtr child) { children_.push_back(std::move(child)); }

private:
    std::string name_;
    std::string text_;
    std::map<std::string, std::string> attributes_;
    std::vector<XmlConfigNodePtr> children_;
    std::string id_;
    std::string empty_;
};

// Copies a non-empty attribute value into `value`; false (value unchanged) otherwise.
bool TryGetAttribute(const XmlConfigNodePtr& node, const std::string& name, std::string& value);

// True exactly for "true" and "yes".
bool ParseSceneBool(const std::string& text);

// Reads an XML file into the children of `root`. The reader never touches the
// network, substitutes no entities and refuses a document type declaration. Returns
// SceneFalse after a complete document, or the failure that stopped the reading with
// the nodes read so far.
HRESULT ReadXmlConfigFile(const std::string& path, const XmlConfigNodePtr& root);
