/*
 * Clears the old key bytes before an assignment replaces them; self-assignment is skipped, since
 * it would wipe the very value to be kept.
 */
#include "core/e2e/secret_bytes.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace quillfen::e2e {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::exchange(other.bytes_, {});
    }
    return *this;
}

void SecretBytes::wipe() noexcept {
    // Unlike a plain memset, OPENSSL_cleanse is not optimised away.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace quillfen::e2e
