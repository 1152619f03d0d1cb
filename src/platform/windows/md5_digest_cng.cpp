/*
 * Computes an MD5 digest with Windows' CNG library, opening and closing the provider on each call,
 * so that calls share no state.
 */
#include "platform/md5_digest.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace quillfen {
namespace {

void check(NTSTATUS status, const char* step) {
    // The status is printed as unsigned decimal: 0xC000000D reads 3221225485.
    if (!BCRYPT_SUCCESS(status)) {
        throw std::runtime_error(std::string("MD5 digest failed at ") + step + " (status " +
                                 std::to_string(static_cast<unsigned long>(status)) + ")");
    }
}

}  // namespace

Md5Digest md5_digest(std::span<const std::uint8_t> data) {
    // CNG takes a 32-bit length; a longer size would be cut short by the cast below.
    if (data.size() > ULONG_MAX) throw std::runtime_error("MD5 input too long");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0), "BCryptOpenAlgorithmProvider");
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    Md5Digest digest{};
    // Failures are only noted in `status` here, so that both handles are closed before check()
    // throws.
    if (BCRYPT_SUCCESS(status)) {
        status = BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0);
        if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    check(status, "hashing");
    return digest;
}

}  // namespace quillfen
