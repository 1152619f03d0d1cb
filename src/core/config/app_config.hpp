#pragma once

#include "base/error_report.hpp"
#include "base/json.hpp"
#include "core/config/audit_log.hpp"
#include "core/config/permissions.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {

class SecretProtector;

// The per-user settings store: config.json held in memory as one insertion-ordered mapping
// and written back whole on every change, plus the session audit log beside it. No
// operation raises; failures go to the error report and the store goes on.
//
// The program makes one store at start-up and hands it on.
class AppConfig {
public:
    // Told the permission gates whenever a change of the mapping (set(), or a load() that
    // rereads the file) changes them. Listeners run on the thread that made the change, under the
    // store's lock, so that they hear the changes in the order they were made: a listener must be
    // quick and must not wait for another thread that uses the store.
    using PermissionsListener = std::function<void(const Permissions&)>;

    // One listener's registration: once this is destroyed, the listener is not running and is
    // never called again.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        friend class AppConfig;
        Subscription(AppConfig* config, std::uint64_t id) : config_(config), id_(id) {}
        void end();

        AppConfig* config_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // Every setting with its default, in file order.
    static const Json DEFAULT_CONFIG;

    // The store's directory in the user's home directory.
    static constexpr std::string_view CONFIG_DIR_NAME = ".quillfen";

    // The store in `config_dir`. `protector` (never null) seals the permanent password in the file;
    // `report` receives the failure lines ("[Config] Error saving config: {error}", and the
    // audit log's).
    AppConfig(std::filesystem::path config_dir, std::unique_ptr<SecretProtector> protector, ErrorReport report);
    ~AppConfig();
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    const std::filesystem::path CONFIG_DIR;
    const std::filesystem::path CONFIG_PATH;
    const std::filesystem::path AUDIT_LOG_PATH;

    // Rereads the file, completes and repairs it, and returns a copy of the mapping; a copy,
    // because other threads use the store meanwhile. Changes go through set().
    Json load();
    void save();
    // Loads first when nothing is loaded yet; `fallback` when `key` is missing.
    Json get(std::string_view key, Json fallback = nullptr);
    // Loads first when nothing is loaded yet; stores the value and saves at once.
    void set(std::string_view key, Json value);

    // The permission gates as the mapping holds them; loads first when nothing is loaded yet.
    Permissions permissions();
    [[nodiscard]] Subscription on_permissions_change(PermissionsListener listener);

    // Appends an audit line unless audit_logging is off; under the store's lock, like
    // every operation, so a line never meets half a save.
    void log_audit(std::string_view message);
    // The last `limit` lines of the audit log, oldest first, trimmed.
    std::vector<std::string> get_audit_logs(std::size_t limit = 50);

    // A new Partner ID: nine random digits in groups of three, such as "482 910 321".
    static std::string _generate_host_id();

    // The seed of the key that proves at the relay that the Partner ID is this host's. Made on
    // first use and kept sealed in the file like the permanent password; never part of the
    // mapping that load() returns. A seed that cannot be unsealed (another account) is replaced.
    std::vector<std::uint8_t> host_key_seed();

private:
    Json _read_file() const;
    bool _take_over_permanent_password();
    std::optional<std::vector<std::uint8_t>> _unseal(const Json& sealed) const;
    std::optional<std::string> _unprotect_password(const Json& sealed) const;
    std::string _file_text() const;
    void _note_permissions();
    void _remove_listener(std::uint64_t id);

    // One re-entrant lock held for the whole of every operation, file I/O included: the
    // operations call one another, and a load must never see half of a save.
    std::recursive_mutex mutex_;
    Json mapping_ = Json::object();
    Json sealed_host_key_;  // as the file holds it; null when there is none
    Permissions permissions_;  // follows mapping_
    std::vector<std::pair<std::uint64_t, PermissionsListener>> listeners_;
    std::uint64_t last_listener_id_ = 0;
    std::unique_ptr<SecretProtector> protector_;
    ErrorReport report_;
    AuditLog audit_log_;
};

}  // namespace quillfen
