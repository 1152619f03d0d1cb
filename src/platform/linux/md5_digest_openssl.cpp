/*
 * Computes a one-shot MD5 through OpenSSL's EVP interface, throwing on failure.
 */
#include "platform/md5_digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace quillfen {

Md5Digest md5_digest(std::span<const std::uint8_t> data) {
    Md5Digest digest{};
    unsigned int size = 0;
    // EVP_Digest returns 1 on success; the size check ensures the whole array was filled.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != digest.size()) {
        throw std::runtime_error("MD5 digest failed");
    }
    return digest;
}

}  // namespace quillfen
