#include <memory>
#include <vector>

#include "plugin/VorlanProvider.h"

// The one symbol the host looks up after loading the library.
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
    std::vector<std::shared_ptr<Provider>> providers;
    std::shared_ptr<Provider> provider = std::make_shared<VorlanProvider>();
    providers.push_back(std::move(provider));
    return providers;
}
