/*
 * Builds the publisher's settings in one pass: the broker's URL, the credentials, the plain
 * fields, then a check of the whole. The first step that fails ends it with its reason in `error`,
 * and `settings` is then only partly filled, so a caller may use it only after true.
 */
#include "tools/host/options/MqttOptions.h"

#include <cmath>

#include "tools/common/Version.h"
#include "tools/host/options/MqttOptionRows.h"
#include "tools/mqtt/MqttSettings.h"

bool mqtt_settings_of(const HostMqttOptions& o, unsigned device_id, const std::string& store_path,
                      MqttSettings& settings, std::string& error) {
    // Starts afresh so that nothing from an earlier call, such as credentials, stays behind.
    settings = MqttSettings{};
    if (!parse_broker_url(o.url, settings.broker, error)) return false;
    // A named file decides alone: if it cannot be read, the call fails and does not turn to the
    // environment.
    if (!o.credentials_file.empty()) {
        MqttCredentials credentials;
        if (!read_credentials_file(o.credentials_file, credentials, error)) return false;
        settings.credentials = std::move(credentials);
    } else if (!credentials_from_environment(settings.credentials, error)) {
        return false;
    }
    settings.ca_file = o.ca_file;
    settings.device_id = device_id;
    settings.prefix = o.prefix;
    settings.refresh = std::chrono::minutes(o.refresh_minutes);
    settings.statistics_every = static_cast<unsigned>(o.statistics_every);
    settings.discovery = o.discovery;
    settings.sw_version = version_only();
    settings.configuration_url = o.console_url;
    settings.expire_after = o.expire_after;
    settings.allow_write = o.allow_write;
    settings.store_path = store_path;
    settings.queue_limit = static_cast<std::size_t>(o.queue_limit);
    // Keeps fractions of a second: 1.5 becomes 1500 ms.
    settings.reconnect_max = std::chrono::milliseconds(std::llround(o.retry_max_seconds * 1000.0));
    return check_settings(settings, error);
}
