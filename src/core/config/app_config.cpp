#include "core/config/app_config.hpp"

#include "base/ascii_text.hpp"
#include "base/base64.hpp"
#include "core/config/relay_urls.hpp"
#include "core/config/text_file.hpp"
#include "core/protocol/host_key.hpp"
#include "platform/private_files.hpp"
#include "platform/secret_protector.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

namespace quillfen {
namespace {

constexpr std::string_view CONFIG_FILE_NAME = "config.json";
constexpr std::string_view AUDIT_LOG_FILE_NAME = "audit_log.txt";
constexpr std::string_view PASSWORD_KEY = "permanent_password";
// Exists only in the file: the sealed form of the permanent password.
constexpr std::string_view PROTECTED_PASSWORD_KEY = "permanent_password_protected";
// Exists only in the file: the sealed seed of the host's key.
constexpr std::string_view PROTECTED_HOST_KEY_KEY = "host_key_protected";
constexpr std::string_view LOCALHOST_RELAY = "ws://localhost:8765";

bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A permanent password is set unless the value is empty text or null.
bool holds_password(const Json& value) { return !value.is_null() && !is_text(value, ""); }

}  // namespace

const Json AppConfig::DEFAULT_CONFIG = {
    {"host_id", ""},
    {"permanent_password", ""},
    {"quality", "balanced"},
    {"relay_mode", "cloud"},
    {"relay_url", std::string(PUBLIC_CLOUD_RELAY)},
    {"allow_input", true},
    {"allow_file_transfer", true},
    {"allow_clipboard", true},
    {"audit_logging", true},
    {"require_e2e", false},
};

AppConfig::AppConfig(std::filesystem::path config_dir, std::unique_ptr<SecretProtector> protector,
                     ErrorReport report)
    : CONFIG_DIR(std::move(config_dir)),
      CONFIG_PATH(CONFIG_DIR / CONFIG_FILE_NAME),
      AUDIT_LOG_PATH(CONFIG_DIR / AUDIT_LOG_FILE_NAME),
      protector_(std::move(protector)),
      report_(std::move(report)),
      audit_log_(AUDIT_LOG_PATH, report_) {}

AppConfig::~AppConfig() = default;

Json AppConfig::load() {
    std::scoped_lock lock(mutex_);
    mapping_ = _read_file();
    sealed_host_key_ = nullptr;
    if (const auto it = mapping_.find(std::string(PROTECTED_HOST_KEY_KEY)); it != mapping_.end()) {
        sealed_host_key_ = *it;
        mapping_.erase(it);
    }
    bool changed = _take_over_permanent_password();
    for (const auto& [key, value] : DEFAULT_CONFIG.items()) {
        if (!mapping_.contains(key)) mapping_[key] = value;
    }
    // A store left on the local relay while the mode says cloud goes back to the cloud relay.
    // A build whose cloud relay is the local one has nothing to rewrite.
    const Json& relay_url = mapping_.at("relay_url");
    const bool local = is_text(relay_url, LOCAL_RELAY) || is_text(relay_url, LOCALHOST_RELAY);
    if (local && is_text(mapping_.at("relay_mode"), "cloud") && !is_text(relay_url, PUBLIC_CLOUD_RELAY)) {
        mapping_["relay_url"] = std::string(PUBLIC_CLOUD_RELAY);
        changed = true;
    }
    if (!is_on(mapping_.at("host_id"))) {
        mapping_["host_id"] = _generate_host_id();
        changed = true;
    }
    if (changed) save();
    _note_permissions();
    return mapping_;
}

Json AppConfig::_read_file() const {
    try {
        create_private_directory(CONFIG_DIR);
        std::ifstream in(CONFIG_PATH, std::ios::binary);
        if (!in) return Json::object();
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return Json::object();
        Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// Replaces the sealed password by the plain one in memory. True when the file held the
// password in plain text, which must then be written back sealed.
bool AppConfig::_take_over_permanent_password() {
    const std::string sealed_key(PROTECTED_PASSWORD_KEY);
    if (const auto it = mapping_.find(sealed_key); it != mapping_.end()) {
        const Json sealed = *it;
        mapping_.erase(sealed_key);
        if (is_on(sealed)) {
            // Sealed by another account or with a lost key: no permanent password.
            mapping_[std::string(PASSWORD_KEY)] = _unprotect_password(sealed).value_or("");
            return false;
        }
    }
    const auto plain = mapping_.find(std::string(PASSWORD_KEY));
    return plain != mapping_.end() && holds_password(*plain);
}

std::optional<std::string> AppConfig::_unprotect_password(const Json& sealed) const {
    const auto secret = _unseal(sealed);
    if (!secret) return std::nullopt;
    return std::string(secret->begin(), secret->end());
}

std::optional<SecretBytes> AppConfig::_unseal(const Json& sealed) const {
    if (!sealed.is_string()) return std::nullopt;
    const auto bytes = base64_decode(sealed.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return protector_->unprotect(*bytes);
}

SecretBytes AppConfig::host_key_seed() {
    std::scoped_lock lock(mutex_);
    if (mapping_.empty()) load();
    if (auto seed = _unseal(sealed_host_key_); seed && seed->size() == HOST_KEY_SEED_BYTES) return *seed;
    SecretBytes seed = random_key_bytes(HOST_KEY_SEED_BYTES);
    try {
        sealed_host_key_ = base64_encode(protector_->protect(seed));
        save();
    } catch (const std::exception& error) {
        // Never stored in the clear: without sealing, the key lives for this run only.
        report_(std::string("[Config] Error saving config: ") + error.what());
    }
    return seed;
}

void AppConfig::save() {
    std::scoped_lock lock(mutex_);
    try {
        create_private_directory(CONFIG_DIR);
        replace_file_atomically(CONFIG_PATH, _file_text());
    } catch (const std::exception& error) {
        report_(std::string("[Config] Error saving config: ") + error.what());
    }
}

// The mapping as the file holds it: the password sealed, 2-space indent, non-ASCII
// escaped, no line end after the closing brace.
std::string AppConfig::_file_text() const {
    Json file = Json::object();
    for (const auto& [key, value] : mapping_.items()) {
        if (key == PROTECTED_PASSWORD_KEY) continue;
        if (key == PASSWORD_KEY && holds_password(value)) {
            const SecretBytes sealed = protector_->protect(bytes_of_text(as_text(value)));
            file[key] = "";
            file[std::string(PROTECTED_PASSWORD_KEY)] = base64_encode(sealed);
        } else {
            file[key] = value;
        }
    }
    if (!sealed_host_key_.is_null()) file[std::string(PROTECTED_HOST_KEY_KEY)] = sealed_host_key_;
    return with_platform_line_ends(file.dump(2, ' ', true, Json::error_handler_t::replace));
}

Json AppConfig::get(std::string_view key, Json fallback) {
    std::scoped_lock lock(mutex_);
    if (mapping_.empty()) load();
    const auto it = mapping_.find(std::string(key));
    return it == mapping_.end() ? std::move(fallback) : *it;
}

void AppConfig::set(std::string_view key, Json value) {
    std::scoped_lock lock(mutex_);
    if (mapping_.empty()) load();
    mapping_[std::string(key)] = std::move(value);
    save();
    _note_permissions();
}

Permissions AppConfig::permissions() {
    std::scoped_lock lock(mutex_);
    if (mapping_.empty()) load();
    return permissions_;
}

AppConfig::Subscription AppConfig::on_permissions_change(PermissionsListener listener) {
    std::scoped_lock lock(mutex_);
    listeners_.emplace_back(++last_listener_id_, std::move(listener));
    return Subscription(this, last_listener_id_);
}

void AppConfig::_note_permissions() {
    const Permissions now = Permissions::from_settings(mapping_);
    if (now == permissions_) return;
    permissions_ = now;
    // A copy, so that a listener that ends a subscription does not pull the list from under us.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(now);
}

void AppConfig::_remove_listener(std::uint64_t id) {
    std::scoped_lock lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

AppConfig::Subscription::Subscription(Subscription&& other) noexcept
    : config_(std::exchange(other.config_, nullptr)), id_(other.id_) {}

AppConfig::Subscription& AppConfig::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        end();
        config_ = std::exchange(other.config_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

AppConfig::Subscription::~Subscription() { end(); }

// Under the store's lock, which every call of a listener holds: none is running afterwards.
void AppConfig::Subscription::end() {
    if (config_) std::exchange(config_, nullptr)->_remove_listener(id_);
}

std::string AppConfig::_generate_host_id() {
    std::random_device source;
    std::uniform_int_distribution<unsigned> draw(0, 999'999'999);
    const unsigned id = draw(source);
    char text[16];
    std::snprintf(text, sizeof text, "%03u %03u %03u", id / 1'000'000, id / 1'000 % 1'000, id % 1'000);
    return text;
}

void AppConfig::log_audit(std::string_view message) {
    std::scoped_lock lock(mutex_);
    if (is_on(get("audit_logging", true))) audit_log_.append(message);
}

std::vector<std::string> AppConfig::get_audit_logs(std::size_t limit) {
    std::scoped_lock lock(mutex_);
    return audit_log_.last_lines(limit);
}

}  // namespace quillfen
