#pragma once

#include <string>

// "vorlan-host 1.0.0 (git 0123abcd4567)": the program's --version line.
std::string version_text(const std::string& program);
// The same without the program's name: "1.0.0 (git 0123abcd4567)".
std::string version_only();

// The version text the plug-in file at `path` carries ("vorlan.so version
// 1.0.0 (git ...)"), read from the file without loading it; empty if the file
// cannot be read or carries none.
std::string plugin_version(const std::string& path);
