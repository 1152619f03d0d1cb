/*
 * Answers the control page's JSON requests by matching path and method against a table of routes
 * built for each request, then running the matching handler. Handlers work through the references
 * taken at construction and own nothing, so the config, the file manager, the status holder and
 * the engine must outlive this object. Those that use the engine test its pointer first. A refusal
 * by a handler still goes out with status 200 and "success": false; 404 and 405 come only from the
 * routing.
 */
#include "app/control_api.hpp"

#include "app/host_status_holder.hpp"
#include "app/request_body.hpp"
#include "core/config/app_config.hpp"
#include "core/config/relay_urls.hpp"
#include "core/file_manager/remote_file_manager.hpp"
#include "network/host_session/host_session.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace quillfen {
namespace {

constexpr std::string_view kApiPrefix = "/api/";

// The settings the control page may change, in the order they are stored; host_id and
// permanent_password are not among them.
constexpr std::array<const char*, 8> kWritableSettings{
    "allow_input", "allow_file_transfer", "allow_clipboard", "audit_logging", "quality", "relay_url", "relay_mode",
    "require_e2e"};

Json failure(std::string_view error) { return {{"success", false}, {"error", error}}; }

}  // namespace

ControlApi::ControlApi(AppConfig& config, RemoteFileManager& file_manager, const HostStatusHolder& status,
                       HostSession* host_session)
    : config_(config), file_manager_(file_manager), status_(status), host_session_(host_session) {}

std::optional<HttpAnswer> ControlApi::handle(const HttpRequest& request) {
    if (!request.path.starts_with(kApiPrefix)) return std::nullopt;

    struct Route {
        std::string_view method;
        std::string_view path;
        std::function<Json()> answer;
    };
    // Bodies are read only by the routes that take one, so a GET never fails on its body.
    const auto body = [&] { return request_object(request.body); };
    // The lambdas capture the request and `body` by reference. That holds because the table is
    // local and an answer is built before this call returns; a table kept longer would dangle.
    const std::array<Route, 9> routes{{
        {"GET", "/api/host-info", [&] { return host_info(); }},
        {"POST", "/api/refresh-passcode", [&] { return refresh_passcode(); }},
        {"POST", "/api/save-passcode", [&] { return save_passcode(body()); }},
        {"GET", "/api/files", [&] { return files(request); }},
        {"GET", "/api/settings", [&] { return settings(); }},
        {"POST", "/api/settings", [&] { return save_settings(body()); }},
        {"GET", "/api/audit-logs", [&] { return audit_logs(); }},
        {"GET", "/api/chat", [&] { return chat(); }},
        {"POST", "/api/chat", [&] { return send_chat(body()); }},
    }};

    // Tells a wrong method from a wrong path: DELETE on /api/chat matches the path of both chat
    // rows but neither method and gives 405, while /api/other matches no row and gives 404.
    bool path_known = false;
    for (const auto& route : routes) {
        if (route.path != request.path) continue;
        path_known = true;
        if (route.method == request.method) return HttpAnswer::json(route.answer());
    }
    return path_known ? HttpAnswer::error(405, "Method not allowed") : HttpAnswer::error(404, "Not found");
}

Json ControlApi::host_info() const {
    // One copy serves both status fields, so the word and its text come from the same report.
    const HostStatusReport status = status_.current();
    if (!host_session_) {
        return {{"host_id", "--- --- ---"},
                {"passcode", "----"},
                {"permanent_password", ""},
                {"status", status.status},
                {"status_text", status.text},
                {"relay_url", config_.get("relay_url", LOCAL_RELAY)},
                {"is_paired", false},
                {"secure_session", false},
                {"safety_code", nullptr}};
    }
    // Read once, so "secure_session" and "safety_code" agree even if the session changes while the
    // answer is built. The other engine fields are separate calls and may stem from slightly
    // different moments.
    const std::optional<std::string> safety_code = host_session_->safety_code();
    return {{"host_id", host_session_->host_id()},
            {"passcode", host_session_->passcode()},
            {"permanent_password", host_session_->permanent_password()},
            {"status", status.status},
            {"status_text", status.text},
            {"relay_url", host_session_->relay_url()},
            {"is_paired", host_session_->is_paired()},
            {"secure_session", safety_code.has_value()},
            {"safety_code", safety_code ? Json(*safety_code) : Json(nullptr)}};
}

Json ControlApi::refresh_passcode() {
    if (!host_session_) return failure("Host session not active");
    // Generated here and kept, so the answer carries exactly the passcode that was set, without
    // reading it back.
    const std::string passcode = HostSession::generate_passcode();
    host_session_->set_passcode(passcode);
    return {{"success", true}, {"passcode", passcode}};
}

Json ControlApi::save_passcode(const Json& body) {
    const Json passcode = member_or(body, "passcode", nullptr);
    if (!host_session_ || passcode.is_null()) return failure("Invalid passcode");
    const std::string text = as_text(passcode);
    // A body without "is_permanent" sets the permanent password. The blank check covers only the
    // other branch, so a blank text does reach set_permanent_password.
    if (is_on(member_or(body, "is_permanent", true))) {
        host_session_->set_permanent_password(text);
    } else {
        // A blank passcode would be refused by the relay and leave the host unregistered after
        // its next reconnect while it still reports "ready": refuse it here instead.
        if (trim(text).empty()) return failure("Invalid passcode");
        host_session_->set_passcode(text);
    }
    // "passcode" echoes the text just sent, even when it was set as the permanent password;
    // "permanent_password" is read back from the engine.
    return {{"success", true}, {"passcode", text}, {"permanent_password", host_session_->permanent_password()}};
}

Json ControlApi::files(const HttpRequest& request) const {
    return file_manager_.list_directory(request.query_value("path"));
}

Json ControlApi::settings() const { return config_.load(); }

Json ControlApi::save_settings(const Json& body) {
    // Walks the fixed list, not the body, so other members are ignored: {"quality": 80, "host_id":
    // "x"} stores quality alone. Keys are stored one at a time, so if one throws, those before it
    // stay stored.
    for (const char* key : kWritableSettings) {
        if (!body.contains(key)) continue;
        config_.set(key, body[key]);
        // The relay address and the encryption requirement are also handed to the running engine;
        // the other settings are only stored here. The string_view makes == compare characters,
        // where two char pointers would compare addresses.
        if (std::string_view(key) == "relay_url" && host_session_) host_session_->update_relay_url(body[key]);
        if (std::string_view(key) == "require_e2e" && host_session_) host_session_->set_require_e2e(is_on(body[key]));
    }
    return {{"success", true}, {"settings", config_.load()}};
}

Json ControlApi::audit_logs() const { return {{"logs", config_.get_audit_logs(100)}}; }

Json ControlApi::chat() const {
    return {{"messages", host_session_ ? host_session_->chat_history() : Json::array()}};
}

Json ControlApi::send_chat(const Json& body) {
    const std::string text = as_text(member_or(body, "text", ""));
    // Trimming serves only this test; the message is sent as typed, with its outer spaces.
    if (trim(text).empty()) return failure("Message is empty");
    // A missing engine and a send that the engine turns down give the same error.
    if (!host_session_ || !host_session_->send_chat_message(text)) return failure("No viewer is connected");
    return {{"success", true}};
}

}  // namespace quillfen
