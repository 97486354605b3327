#pragma once

#include <cstddef>
#include <string>

#include "tools/history/StoreOutcome.h"

// A history store at `path` of `count` records a second apart from
// 2024-03-07T00:00Z, each with its index in its first bytes so that no two
// are alike: what a day of polling leaves, made in one transaction; of the
// controller at `slave`.
StoreResult store_records(const std::string& path, std::size_t count, int slave = 0);
