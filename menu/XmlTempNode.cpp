/*
 * Implements a tree node's access by name, with attributes in a map and children found by linear
 * search.
 */
#include "menu/XmlTempNode.h"

namespace ZARNMenu {

std::string XmlTempNode::GetAttribute(const std::string& name) const
{
    auto it = attributes_.find(name);
    return it == attributes_.end() ? std::string() : it->second;
}

bool XmlTempNode::AddAttribute(const std::string& name, const std::string& value)
{
    return attributes_.emplace(name, value).second;
}

// Looks at direct children only, in the order they were added.
XmlTempNodePtr XmlTempNode::FindChild(const std::string& name) const
{
    for (const XmlTempNodePtr& child : children_)
        if (child->name_ == name)
            return child;
    return nullptr;
}

}  // namespace ZARNMenu
