#pragma once

#include <string>
#include <string_view>
#include <vector>

// Several Prometheus texts as one: each family's HELP and TYPE once, then
// its samples from every text in the texts' order, the families in the order
// they first appear. The format wants a family's lines together, so the
// controllers' texts cannot simply be joined.
std::string merged_metrics(const std::vector<std::string_view>& texts);
