#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

class SecretProtector;

// The per-user settings store: config.json held in memory as one insertion-ordered mapping
// and written back whole on every change, plus the session audit log beside it. No
// operation raises; failures are printed to standard output and the store goes on.
class AppConfig {
public:
    // Every setting with its default, in file order.
    static const Json DEFAULT_CONFIG;

    // The process-wide store in ".quillfen" of the user's home directory.
    static AppConfig& instance();

    static std::filesystem::path default_config_dir();

    explicit AppConfig(std::filesystem::path config_dir = default_config_dir());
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

    void log_audit(std::string_view message);
    // The last `limit` lines of the audit log, oldest first, trimmed.
    std::vector<std::string> get_audit_logs(std::size_t limit = 50);

    // A new Partner ID: nine random digits in groups of three, such as "482 910 321".
    static std::string _generate_host_id();

private:
    Json _read_file() const;
    bool _take_over_permanent_password();
    std::optional<std::string> _unprotect_password(const Json& sealed) const;
    std::string _file_text() const;
    static void _report(std::string_view line);

    // One re-entrant lock held for the whole of every operation, file I/O included: the
    // operations call one another, and a load must never see half of a save.
    std::recursive_mutex mutex_;
    Json mapping_ = Json::object();
    std::unique_ptr<SecretProtector> protector_;
};

}  // namespace quillfen
