/*
 * Seals and opens secrets with the Windows data protection API. Both directions wrap the input in
 * a blob, let the system allocate the output, copy that into a SecretBytes and free it. Failing to
 * protect throws, whereas failing to unprotect gives nullopt, so a caller can treat unreadable
 * data as absent.
 */
#include "platform/secret_protector.hpp"

#include <windows.h>
#include <dpapi.h>

#include <climits>
#include <stdexcept>

namespace quillfen {
namespace {

// The system's per-user data protection: only the same account (on the same machine, or
// with a roaming profile) can unprotect, so no key of our own is kept.
class DpapiSecretProtector final : public SecretProtector {
public:
    SecretBytes protect(std::span<const std::uint8_t> secret) const override {
        if (secret.size() > INT_MAX) throw std::runtime_error("secret too long to protect");
        // The blob's pointer is not const, though the call just reads its input.
        DATA_BLOB in{static_cast<DWORD>(secret.size()), const_cast<BYTE*>(secret.data())};
        DATA_BLOB out{};
        // With user interface forbidden, the call fails where it would otherwise have to prompt.
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            throw std::runtime_error("CryptProtectData failed with error " + std::to_string(GetLastError()));
        }
        SecretBytes sealed(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        return sealed;
    }

    std::optional<SecretBytes> unprotect(std::span<const std::uint8_t> sealed) const override {
        if (sealed.empty() || sealed.size() > INT_MAX) return std::nullopt;
        DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            return std::nullopt;
        }
        SecretBytes secret(out.pbData, out.pbData + out.cbData);
        // The system's buffer holds the plain secret, so it is wiped before it goes back to the
        // heap.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return secret;
    }
};

}  // namespace

std::unique_ptr<SecretProtector> make_secret_protector(const std::filesystem::path&) {
    return std::make_unique<DpapiSecretProtector>();
}

}  // namespace quillfen
