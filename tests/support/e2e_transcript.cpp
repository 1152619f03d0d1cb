// Runs the handshake between the C++ host and the C++ viewer on fixed inputs and prints, as
// JSON, every message and what each side made of it, with packets sealed in both directions:
// the page's modules must produce the same viewer messages and packets from the same inputs,
// accept these host messages and open these packets, and the page tests' host must produce
// these host messages from the host's inputs. The passwords are test strings; no key is
// printed, only what crosses the wire and the safety code.
#include "core/e2e/password_handshake.hpp"
#include "support/hex_bytes.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace quillfen::e2e;
using quillfen::test::to_hex;
using Json = nlohmann::ordered_json;

struct Case {
    const char* name;
    std::vector<std::string_view> host_passwords;
    std::string_view viewer_password;
    std::string_view partner_id;
    bool swap_slots;
};

template <std::size_t N>
void fill_counting(std::array<std::uint8_t, N>& bytes, std::uint8_t start) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(start + 7 * i);
}

const std::vector<Bytes> kPlaintexts = {{}, {'h', 'i'}, Bytes(1000, 0xa5)};

Json run(const Case& c, std::uint8_t seed) {
    HostRandom host_random;
    fill_counting(host_random.nonce, seed);
    fill_counting(host_random.scalars[0], seed + 1);
    fill_counting(host_random.scalars[1], seed + 2);
    fill_counting(host_random.dummy_password, seed + 3);
    host_random.swap_slots = c.swap_slots;
    ViewerRandom viewer_random;
    fill_counting(viewer_random.nonce, seed + 4);
    fill_counting(viewer_random.scalar, seed + 5);

    HostHandshake host(c.partner_id, c.host_passwords, host_random);
    ViewerHandshake viewer(c.partner_id, c.viewer_password, viewer_random);
    Json out{{"name", c.name},
             {"partner_id", c.partner_id},
             {"viewer_password", c.viewer_password},
             {"viewer_nonce", to_hex(viewer_random.nonce)},
             {"viewer_scalar", to_hex(viewer_random.scalar)},
             {"host_passwords", c.host_passwords},
             {"host_nonce", to_hex(host_random.nonce)},
             {"host_scalars", {to_hex(host_random.scalars[0]), to_hex(host_random.scalars[1])}},
             {"host_dummy_password", to_hex(host_random.dummy_password)},
             {"swap_slots", c.swap_slots}};
    const Bytes hello = host.hello();
    const Bytes share = viewer.share(hello).value();
    const Bytes shares = host.answer(share).value();
    out["host_hello"] = to_hex(hello);
    out["viewer_share"] = to_hex(share);
    out["host_shares"] = to_hex(shares);
    auto viewer_result = viewer.finish(shares);
    if (!viewer_result) {
        out["viewer_confirm"] = nullptr;
        return out;
    }
    out["viewer_confirm"] = to_hex(viewer_result->confirm);
    auto host_result = host.confirm(viewer_result->confirm);
    if (!host_result || host_result->safety_code != viewer_result->safety_code) {
        throw std::runtime_error(std::string(c.name) + ": the C++ sides disagree");
    }
    out["safety_code"] = host_result->safety_code;
    Json to_viewer = Json::array();
    Json to_host = Json::array();
    for (const Bytes& plaintext : kPlaintexts) {
        to_viewer.push_back({{"plaintext", to_hex(plaintext)}, {"sealed", to_hex(host_result->sealer.seal(plaintext))}});
        const Bytes sealed = viewer_result->sealer.seal(plaintext);
        if (host_result->opener.open(sealed) != plaintext) throw std::runtime_error("the host cannot open");
        to_host.push_back({{"plaintext", to_hex(plaintext)}, {"sealed", to_hex(sealed)}});
    }
    out["host_to_viewer"] = to_viewer;
    out["viewer_to_host"] = to_host;
    return out;
}

}  // namespace

int main() {
    const Case cases[] = {
        {"passcode of two", {"246810", "correct horse"}, "246810", "123456789", false},
        {"permanent password of two, slots swapped", {"246810", "correct horse"}, "correct horse", "123456789", true},
        {"the only password, in unicode", {"pässwörd ✓"}, "pässwörd ✓", "987654321", true},
        {"a wrong password", {"246810", "correct horse"}, "246811", "123456789", false},
    };
    Json out = Json::array();
    std::uint8_t seed = 1;
    for (const Case& c : cases) out.push_back(run(c, seed += 16));
    std::cout << out.dump(1) << '\n';
}
