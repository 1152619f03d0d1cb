#include "platform/private_files.hpp"
#include "platform/secret_protector.hpp"

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sodium.h>

namespace quillfen {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view KEY_FILE_NAME = "secret.key";

// A secretbox key that is wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Sealed data is the random nonce followed by the authenticated ciphertext, so a wrong key
// or a changed byte is detected instead of yielding garbage.
class SodiumSecretProtector final : public SecretProtector {
public:
    explicit SodiumSecretProtector(const fs::path& config_dir)
        : config_dir_(config_dir), key_path_(config_dir / KEY_FILE_NAME), ready_(sodium_init() >= 0) {}

    SecretBytes protect(std::span<const std::uint8_t> secret) const override {
        if (!ready_) throw std::runtime_error("libsodium could not be initialised");
        Key key;
        obtain_key(key);
        SecretBytes sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
        randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, secret.data(), secret.size(),
                              sealed.data(), key.bytes.data());
        return sealed;
    }

    std::optional<SecretBytes> unprotect(std::span<const std::uint8_t> sealed) const override {
        constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        Key key;
        if (!ready_ || sealed.size() < overhead || !read_key(key)) return std::nullopt;
        SecretBytes secret(sealed.size() - overhead);
        const auto* ciphertext = sealed.data() + crypto_secretbox_NONCEBYTES;
        if (crypto_secretbox_open_easy(secret.data(), ciphertext, sealed.size() - crypto_secretbox_NONCEBYTES,
                                       sealed.data(), key.bytes.data()) != 0) {
            return std::nullopt;
        }
        return secret;
    }

private:
    bool read_key(Key& key) const {
        std::ifstream in(key_path_, std::ios::binary);
        if (!in) return false;
        in.read(reinterpret_cast<char*>(key.bytes.data()), static_cast<std::streamsize>(key.bytes.size()));
        const bool whole = in.gcount() == static_cast<std::streamsize>(key.bytes.size());
        return whole && in.peek() == std::ifstream::traits_type::eof();
    }

    // The key is drawn on first use. Creating it exclusively means two processes racing
    // here end up sharing one key rather than each overwriting the other's.
    void obtain_key(Key& key) const {
        if (read_key(key)) return;
        create_private_directory(config_dir_);
        Key fresh;
        randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
        const std::string_view text(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size());
        if (create_private_file_exclusively(key_path_, text)) {
            key.bytes = fresh.bytes;
            return;
        }
        if (!read_key(key)) throw std::runtime_error("the key file " + key_path_.string() + " is unreadable or damaged");
    }

    fs::path config_dir_;
    fs::path key_path_;
    bool ready_;
};

}  // namespace

std::unique_ptr<SecretProtector> make_secret_protector(const fs::path& config_dir) {
    return std::make_unique<SodiumSecretProtector>(config_dir);
}

}  // namespace quillfen
