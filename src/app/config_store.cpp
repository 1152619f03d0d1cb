/*
 * Ties the settings store to the platform: the store and its secret protector are given the same
 * directory.
 */
#include "app/config_store.hpp"

#include "platform/home_directory.hpp"
#include "platform/secret_protector.hpp"

namespace quillfen {

AppConfig make_config_store(const std::filesystem::path& config_dir) {
    return AppConfig(config_dir, make_secret_protector(config_dir), print_to_standard_output);
}

std::filesystem::path user_config_dir() { return home_directory() / AppConfig::CONFIG_DIR_NAME; }

}  // namespace quillfen
