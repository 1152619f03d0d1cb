#pragma once

#include "app/http_exchange.hpp"

#include <optional>

namespace quillfen {

class AppConfig;
class HostSession;
class HostStatusHolder;
class RemoteFileManager;

// The control page's JSON API below "/api/": the host's ID, password and status, passcode
// changes, the settings, the host's files, the audit log and the chat with the viewer. It
// reaches the engine and the stores only through their thread-safe operations, so it may run
// on the web server's thread. A handler that raises is left for the server to answer with 500.
class ControlApi {
public:
    // `host_session` may be null: then the host information shows placeholders and the
    // operations that need the engine answer their errors.
    ControlApi(AppConfig& config, RemoteFileManager& file_manager, const HostStatusHolder& status,
               HostSession* host_session);

    // The answer for an API path: 405 for a known path with another method, 404 for an unknown
    // path below "/api/". nullopt for a path outside the API.
    std::optional<HttpAnswer> handle(const HttpRequest& request);

private:
    Json host_info() const;
    Json refresh_passcode();
    Json save_passcode(const Json& body);
    Json files(const HttpRequest& request) const;
    Json settings() const;
    Json save_settings(const Json& body);
    Json audit_logs() const;
    Json chat() const;
    Json send_chat(const Json& body);

    AppConfig& config_;
    RemoteFileManager& file_manager_;
    const HostStatusHolder& status_;
    HostSession* host_session_;
};

}  // namespace quillfen
