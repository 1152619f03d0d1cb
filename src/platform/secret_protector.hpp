#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quillfen {

using SecretBytes = std::vector<std::uint8_t>;

// Seals a secret so that only the same user account can read it back: the operating
// system's per-user data protection on Windows, a per-user key on Linux.
class SecretProtector {
public:
    virtual ~SecretProtector() = default;

    // Throws std::runtime_error when the secret cannot be sealed (for example, no usable key).
    virtual SecretBytes protect(std::span<const std::uint8_t> secret) const = 0;

    // Empty when `sealed` was made by another account or key, or has been damaged.
    virtual std::optional<SecretBytes> unprotect(std::span<const std::uint8_t> sealed) const = 0;
};

// The platform's protector. `config_dir` is the user's private settings directory; a
// backend that needs a key of its own keeps it there.
std::unique_ptr<SecretProtector> make_secret_protector(const std::filesystem::path& config_dir);

}  // namespace quillfen
