#pragma once

#include "core/e2e/secret_bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// AES-256-GCM for one direction of the channel, each direction with its own key. A sealed
// packet is the ciphertext followed by the 16-byte tag and nothing else: the 96-bit nonce is
// the packet's number in its direction (big-endian, from 0), which both sides count for
// themselves and never read from the wire. So a packet that is replayed, dropped, reordered,
// cut or altered fails to open, and a failure is final for that opener: after it, the stream
// can no longer be trusted.
namespace quillfen::e2e {

inline constexpr std::size_t SEAL_TAG_BYTES = 16;
// Above the transport's largest message (20 MiB), so only hostile packets meet it.
inline constexpr std::size_t MAX_SEALED_PLAINTEXT_BYTES = 32 * 1024 * 1024;

struct CipherContext;

class PacketSealer {
public:
    // Throws std::invalid_argument unless `key` has CHANNEL_KEY_BYTES bytes.
    explicit PacketSealer(ByteView key);
    PacketSealer(PacketSealer&&) noexcept;
    PacketSealer& operator=(PacketSealer&&) noexcept;
    ~PacketSealer();

    // Throws std::length_error above MAX_SEALED_PLAINTEXT_BYTES, std::runtime_error when the
    // numbers of the direction are used up or OpenSSL fails.
    Bytes seal(ByteView plaintext);
    // The same for the concatenation of `parts`, written straight into `out`, which must hold
    // their total size plus SEAL_TAG_BYTES (std::invalid_argument otherwise): a sender that
    // seals a packet's header and its payload into its output buffer copies neither first.
    void seal_into(std::span<const ByteView> parts, std::span<std::uint8_t> out);

private:
    std::unique_ptr<CipherContext> context_;
    std::uint64_t next_ = 0;
};

class PacketOpener {
public:
    // Throws std::invalid_argument unless `key` has CHANNEL_KEY_BYTES bytes.
    explicit PacketOpener(ByteView key);
    PacketOpener(PacketOpener&&) noexcept;
    PacketOpener& operator=(PacketOpener&&) noexcept;
    ~PacketOpener();

    // The plaintext of the next packet; nothing when it fails, and for every packet after that.
    std::optional<Bytes> open(ByteView sealed);
    bool failed() const { return failed_; }

private:
    std::unique_ptr<CipherContext> context_;
    std::uint64_t next_ = 0;
    bool failed_ = false;
};

}  // namespace quillfen::e2e
