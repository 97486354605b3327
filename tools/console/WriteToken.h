#pragma once

#include <string>

// The secret a write must carry: 128 random bits as hex, from the kernel's
// generator. Printed once at start for the person at the terminal; a page of
// another site cannot read it, so it cannot write through the console.
std::string make_write_token();

// Whether `given` is `token`, compared in time that does not depend on where
// they first differ.
bool token_matches(const std::string& given, const std::string& token);
