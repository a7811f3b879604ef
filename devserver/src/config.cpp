/*
 * Finds the HTTP port in the configuration file and fills in what is missing. Reading, checking
 * and writing happen under one directory lock, so two processes that start together cannot
 * overwrite each other's result. The write comes last, so a refused file stays as it was.
 */
#include "config.h"

#include <fstream>
#include <sstream>

namespace skein::dev {

int loadHttpPort(DataDir &data)
{
    const auto path = data.configPath();
    int port = 0;
    data.locked([&] {
        Json config = Json::object();
        bool changed = false;
        if (std::ifstream in{path}) {
            std::stringstream text;
            text << in.rdbuf();
            try {
                config = Json::parse(text.str());
            } catch (const Json::parse_error &e) {
                throw Failure("config file " + path.string() + " is not valid JSON: " + e.what());
            }
            if (!config.is_object())
                throw Failure("config file " + path.string() + " must hold a JSON object");
        } else {
            changed = true;
        }
        if (!config.contains("scheme")) {
            config["scheme"] = Json::object();
            changed = true;
        }
        Json &scheme = config["scheme"];
        if (!scheme.is_object())
            throw Failure("config file " + path.string() + ": \"scheme\" must be an object");
        if (!scheme.contains("http_port")) {
            scheme["http_port"] = defaultHttpPort;
            changed = true;
        }
        const Json &value = scheme["http_port"];
        // The type test comes first because get() throws its own error on a non-number. Reading as
        // long long keeps 4294972540 from wrapping round to 5244 and passing.
        if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > 65535)
            throw Failure("config file " + path.string() + ": scheme.http_port must be a port number (1-65535), not " +
                          value.dump());
        port = value.get<int>();
        // A complete file is left untouched, with its own formatting.
        if (changed)
            writeFileAtomic(path, config.dump(2) + "\n");
    });
    return port;
}

} // namespace skein::dev
