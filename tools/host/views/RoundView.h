#pragma once

#include <string>

#include "tools/host/views/RoundFacts.h"

// What `simulate` and `poll` show on standard output for a completed round:
// a heading, the snapshot as a table (or why it is none) and the values the
// driver answered Get_Value for. The heading names the slave of one of
// several controllers (0: the only one).
std::string round_view(const RoundFacts& round);
