#pragma once

#include <string>

// `name` beside this executable, else where the build tree keeps it
// (`build_tree_dir`, relative to this executable's directory).
std::string find_beside(const std::string& name, const char* build_tree_dir);
