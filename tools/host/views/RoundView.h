#pragma once

#include <string>

#include "host/SPModbus.h"

// What `simulate` and `poll` show on standard output for a completed round:
// a heading, the snapshot as a table (or why it is none) and the values the
// driver answers Get_Value for. The heading names the slave of one of several
// controllers (`slave`; 0: the only one).
std::string round_view(int number, const std::string& snapshot_text, const SPModbus& device,
                       int slave = 0);
