/*
 * Encrypts the packets of one direction and decrypts them at the other end, through OpenSSL's EVP
 * interface. keyed_context checks the key and sets it up once, and nonce_of turns the running
 * count next_ into the nonce. Both seal and open use the count's current value, so the two ends
 * must handle the same packets in the same order. seal only allocates a buffer and leaves the work
 * to seal_into. The sealer reports trouble by throwing, the opener by returning nothing.
 */
#include "core/e2e/packet_sealer.hpp"

#include "core/e2e/channel_keys.hpp"

#include <openssl/evp.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace quillfen::e2e {

// One cipher context per direction, keyed once; each packet only sets its nonce.
struct CipherContext {
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> cipher{EVP_CIPHER_CTX_new()};
};

namespace {

constexpr std::size_t kNonceBytes = 12;

// The count fills the last eight bytes, low byte last, and the first four stay zero. For 258,
// which is 0x0102, nonce[11] is 2 and nonce[10] is 1.
std::array<std::uint8_t, kNonceBytes> nonce_of(std::uint64_t number) {
    std::array<std::uint8_t, kNonceBytes> nonce{};
    for (std::size_t i = 0; i < 8; ++i) nonce[kNonceBytes - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
    return nonce;
}

std::unique_ptr<CipherContext> keyed_context(ByteView key, bool encrypt) {
    // OpenSSL gets the key as a bare pointer and reads 32 bytes from it, so a shorter view would
    // be read past its end.
    if (key.size() != CHANNEL_KEY_BYTES) throw std::invalid_argument("a channel key has 32 bytes");
    auto context = std::make_unique<CipherContext>();
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!context->cipher || init(context->cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
        throw std::runtime_error("cannot set up AES-256-GCM");
    }
    return context;
}

}  // namespace

PacketSealer::PacketSealer(ByteView key) : context_(keyed_context(key, true)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete
// CipherContext to delete it. A moved-from sealer has no context and must not seal again.
PacketSealer::PacketSealer(PacketSealer&&) noexcept = default;
PacketSealer& PacketSealer::operator=(PacketSealer&&) noexcept = default;
PacketSealer::~PacketSealer() = default;

Bytes PacketSealer::seal(ByteView plaintext) {
    if (plaintext.size() > MAX_SEALED_PLAINTEXT_BYTES) throw std::length_error("packet too large to seal");
    Bytes sealed(plaintext.size() + SEAL_TAG_BYTES);
    const ByteView parts[] = {plaintext};
    seal_into(parts, sealed);
    return sealed;
}

void PacketSealer::seal_into(std::span<const ByteView> parts, std::span<std::uint8_t> out) {
    std::size_t total = 0;
    for (const ByteView part : parts) {
        // Subtracting cannot wrap, since total never passes the limit, whereas adding the sizes
        // first could. With 10 MiB counted, 22 MiB are left and a part of 23 MiB throws.
        if (part.size() > MAX_SEALED_PLAINTEXT_BYTES - total) throw std::length_error("packet too large to seal");
        total += part.size();
    }
    if (out.size() != total + SEAL_TAG_BYTES) throw std::invalid_argument("the output of a sealed packet has the wrong size");
    // A nonce must never repeat under one key; 2^64 packets will not be sent, but never wrap.
    if (next_ == std::numeric_limits<std::uint64_t>::max()) throw std::runtime_error("no packet numbers left");
    EVP_CIPHER_CTX* cipher = context_->cipher.get();
    const auto nonce = nonce_of(next_);
    bool ok = EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, nonce.data()) == 1;
    // GCM is a stream mode: the parts may end anywhere within a block.
    std::size_t written = 0;
    for (const ByteView part : parts) {
        if (!ok || part.empty()) continue;
        int step = 0;
        ok = EVP_EncryptUpdate(cipher, out.data() + written, &step, part.data(), static_cast<int>(part.size())) == 1;
        written += static_cast<std::size_t>(step);
    }
    int final_written = 0;
    // The tag exists only once the final step has run, so the order of these two calls matters.
    // GCM's final step adds no bytes, which leaves the tag directly behind the ciphertext.
    ok = ok && EVP_EncryptFinal_ex(cipher, out.data() + written, &final_written) == 1 &&
         EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, SEAL_TAG_BYTES, out.data() + total) == 1;
    if (!ok) throw std::runtime_error("AES-256-GCM sealing failed");
    ++next_;
}

PacketOpener::PacketOpener(ByteView key) : context_(keyed_context(key, false)) {}
PacketOpener::PacketOpener(PacketOpener&&) noexcept = default;
PacketOpener& PacketOpener::operator=(PacketOpener&&) noexcept = default;
PacketOpener::~PacketOpener() = default;

std::optional<Bytes> PacketOpener::open(ByteView sealed) {
    if (failed_ || sealed.size() < SEAL_TAG_BYTES || sealed.size() > MAX_SEALED_PLAINTEXT_BYTES + SEAL_TAG_BYTES ||
        next_ == std::numeric_limits<std::uint64_t>::max()) {
        failed_ = true;
        return std::nullopt;
    }
    EVP_CIPHER_CTX* cipher = context_->cipher.get();
    const auto nonce = nonce_of(next_);
    // The size check above keeps this from going below zero: 20 bytes give 4 of ciphertext and the
    // tag at offset 4, and 16 bytes give an empty packet.
    const std::size_t text_size = sealed.size() - SEAL_TAG_BYTES;
    Bytes plaintext(text_size);
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + text_size);
    int written = 0;
    int final_written = 0;
    // Decryption writes plaintext before anything is proved; only the final call compares the tag,
    // so the tag has to be set before it.
    if (EVP_DecryptInit_ex(cipher, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        // An update with no output buffer would count as associated data, so an empty packet has none.
        (text_size > 0 &&
         EVP_DecryptUpdate(cipher, plaintext.data(), &written, sealed.data(), static_cast<int>(text_size)) != 1) ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, SEAL_TAG_BYTES, tag) != 1 ||
        EVP_DecryptFinal_ex(cipher, plaintext.data() + written, &final_written) != 1) {
        // Nothing of an unauthenticated packet is handed on.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        failed_ = true;
        return std::nullopt;
    }
    ++next_;
    return plaintext;
}

}  // namespace quillfen::e2e
