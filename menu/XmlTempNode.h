// XmlTempNode: one node of the temporary tree that GUI.xml is read into before the
// menu is built from it. An element's text content is its attribute "Value".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ZARNMenu {

class XmlTempNode;
using XmlTempNodePtr = std::shared_ptr<XmlTempNode>;

class XmlTempNode {
public:
    explicit XmlTempNode(std::string name) : name_(std::move(name)) {}

    const std::string& GetName() const { return name_; }
    // The value, or empty when the node has no such attribute.
    std::string GetAttribute(const std::string& name) const;
    bool HasAttribute(const std::string& name) const { return attributes_.count(name) != 0; }
    // Stores the value only when the name is not present yet; tells whether it stored.
    bool AddAttribute(const std::string& name, const std::string& value);
    // The first child with exactly that name, or empty.
    XmlTempNodePtr FindChild(const std::string& name) const;

    void AddChild(XmlTempNodePtr child) { children_.push_back(std::move(child)); }
    const std::vector<XmlTempNodePtr>& GetChildren() const { return children_; }

private:
    std::string name_;
    std::map<std::string, std::string> attributes_;
    std::vector<XmlTempNodePtr> children_;
};

}  // namespace ZARNMenu
