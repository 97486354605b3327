#pragma once

// How the plug-in file names its version: this prefix, then the version and
// commit, NUL-terminated. Read with `strings vorlan.so | grep 'vorlan.so version'`
// or by a tool that scans the file; the library exports nothing for it.
#define VORLAN_PLUGIN_VERSION_PREFIX "vorlan.so version "
