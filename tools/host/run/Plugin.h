#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Provider.h"
#include "host/SPModbus.h"

// A driver plug-in loaded the way the host loads it: dlopen, the one entry
// point get_providers, the first provider's create().
class Plugin {
public:
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the library at `path`; every symbol it leaves to the host must
    // resolve now. On failure returns null and says why in `error`.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);

    // A new driver from the first provider; the caller owns it. Null, with
    // `error` set, when the plug-in offers no Modbus device.
    std::unique_ptr<SPModbus> create(std::string& error) const;

    const std::string& path() const { return path_; }

private:
    Plugin(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
    std::vector<std::shared_ptr<Provider>> providers_;
};
