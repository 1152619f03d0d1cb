/*
 * Builds the settings store, either for a given directory or once for the whole process.
 */
#include "app/process_config.hpp"

#include "platform/home_directory.hpp"
#include "platform/secret_protector.hpp"

namespace quillfen {

AppConfig make_config_store(const std::filesystem::path& config_dir) {
    return AppConfig(config_dir, make_secret_protector(config_dir), print_to_standard_output);
}

AppConfig& process_config() {
    // Initialised once even when threads race here.
    static AppConfig store = make_config_store(home_directory() / AppConfig::CONFIG_DIR_NAME);
    return store;
}

}  // namespace quillfen
