#include "tools/host/run/Plugin.h"

#include <dlfcn.h>

namespace {
using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();
}

Plugin::~Plugin() {
    // The providers' code lives in the library: they go first.
    providers_.clear();
    dlclose(handle_);
}

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
    // RTLD_NOW: a host symbol the library needs and this process lacks fails
    // the load here rather than a call later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return nullptr;
    }
    std::unique_ptr<Plugin> plugin(new Plugin(handle, path));

    dlerror();
    void* entry = dlsym(handle, "get_providers");
    if (entry == nullptr) {
        error = path + ": no get_providers";
        return nullptr;
    }
    plugin->providers_ = reinterpret_cast<GetProviders>(entry)();
    if (plugin->providers_.empty() || !plugin->providers_.front()) {
        error = path + ": get_providers returned no provider";
        return nullptr;
    }
    return plugin;
}

std::unique_ptr<SPModbus> Plugin::create(std::string& error) const {
    const auto* factory = dynamic_cast<const QarnSPDeviceProvider*>(providers_.front().get());
    if (factory == nullptr) {
        error = path_ + ": the first provider makes no serial device";
        return nullptr;
    }
    QarnSPDevice* device = factory->create();
    auto* modbus = dynamic_cast<SPModbus*>(device);
    if (modbus == nullptr) {
        delete device;
        error = path_ + ": the device is not a Modbus device";
        return nullptr;
    }
    return std::unique_ptr<SPModbus>(modbus);
}
