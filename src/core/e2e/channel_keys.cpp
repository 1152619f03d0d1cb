/*
 * Turns one shared session key into the separate keys and the spoken code of a channel, and makes
 * and checks the tags by which each side confirms it holds the same key. Every derived value comes
 * from a single HKDF helper and differs only in its info label and length, so both ends must use
 * identical labels. Tag checking recomputes the tag with the same function that makes it.
 */
#include "core/e2e/channel_keys.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace quillfen::e2e {
namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// Eight bytes fill the 64-bit value exactly, so the shifts lose nothing. Bytes ending in 0f 42 41
// after five zeros give 1000001, which the modulo reduces to 1 and the digit loop writes as
// "000001".
std::string safety_code_of(ByteView isk) {
    const SecretBytes bytes = hkdf_sha256(isk, {}, "quillfen e2e v1 safety code", 8);
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes.view()) value = (value << 8) | byte;
    std::string digits(SAFETY_CODE_DIGITS, '0');
    value %= 1'000'000;
    // Fills from the last digit backwards and always runs over all positions, which keeps the
    // leading zeros.
    for (std::size_t i = SAFETY_CODE_DIGITS; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
    return digits;
}

}  // namespace

SecretBytes hkdf_sha256(ByteView key, ByteView salt, std::string_view info, std::size_t length) {
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    // A failed fetch leaves the context null too, so the one check below covers both steps.
    const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) throw std::runtime_error("HKDF is not available");
    // The parameters hold pointers, not copies: this buffer and the caller's key, salt and info
    // must all stay alive until the derivation has run.
    char digest[] = "SHA256";
    // OpenSSL's parameters take non-const pointers but only read through them. It refuses an
    // empty salt or info given as a parameter; left out, they are empty as RFC 5869 has them.
    std::vector<OSSL_PARAM> params{
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
    };
    if (!salt.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                           salt.size()));
    }
    if (!info.empty()) {
        params.push_back(
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()));
    }
    // OpenSSL gets no element count and reads up to this end marker, so it has to be pushed after
    // the optional entries.
    params.push_back(OSSL_PARAM_construct_end());
    SecretBytes out(length);
    if (EVP_KDF_derive(context.get(), out.writable().data(), out.size(), params.data()) != 1) {
        throw std::runtime_error("HKDF failed");
    }
    return out;
}

ChannelKeys derive_channel_keys(ByteView isk) {
    return ChannelKeys{
        .host_to_viewer = hkdf_sha256(isk, {}, "quillfen e2e v1 key host to viewer", CHANNEL_KEY_BYTES),
        .viewer_to_host = hkdf_sha256(isk, {}, "quillfen e2e v1 key viewer to host", CHANNEL_KEY_BYTES),
        .host_confirm = hkdf_sha256(isk, {}, "quillfen e2e v1 confirm host", CHANNEL_KEY_BYTES),
        .viewer_confirm = hkdf_sha256(isk, {}, "quillfen e2e v1 confirm viewer", CHANNEL_KEY_BYTES),
        .safety_code = safety_code_of(isk),
    };
}

Bytes confirmation_tag(ByteView confirm_key, ByteView transcript) {
    Bytes tag(CONFIRMATION_TAG_BYTES);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), confirm_key.data(), static_cast<int>(confirm_key.size()), transcript.data(), transcript.size(),
             tag.data(), &length) == nullptr ||
        length != CONFIRMATION_TAG_BYTES) {
        throw std::runtime_error("HMAC failed");
    }
    return tag;
}

bool confirmation_tag_valid(ByteView confirm_key, ByteView transcript, ByteView tag) {
    // The comparison below reads a fixed number of bytes from both buffers, so a shorter tag must
    // be turned away before it.
    if (tag.size() != CONFIRMATION_TAG_BYTES) return false;
    const Bytes expected = confirmation_tag(confirm_key, transcript);
    return CRYPTO_memcmp(expected.data(), tag.data(), CONFIRMATION_TAG_BYTES) == 0;
}

}  // namespace quillfen::e2e
