#include "tools/mqtt/TopicLayout.h"

#include <cctype>

TopicLayout::TopicLayout(std::string prefix, std::string discovery_prefix)
    : prefix_(std::move(prefix)), discovery_prefix_(std::move(discovery_prefix)), node_(prefix_) {
    // Home Assistant takes letters, digits, _ and - in a node id.
    for (char& c : node_)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
}

std::string TopicLayout::discovery(const char* component, const std::string& object) const {
    return discovery_prefix_ + "/" + component + "/" + node_ + "/" + object + "/config";
}

TopicLayout TopicLayout::controller(int slave) const {
    return TopicLayout(prefix_ + "/slave" + std::to_string(slave), discovery_prefix_);
}
