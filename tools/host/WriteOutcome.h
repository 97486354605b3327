#pragma once

// What became of one write, as the driver reports it: a closed list, each
// with one text.
enum class WriteOutcome { confirmed, not_confirmed, no_answer };

const char* write_outcome_text(WriteOutcome outcome);

// The outcome the driver's outcome code (the answer to code 0) stands for.
WriteOutcome write_outcome_of(int code);
