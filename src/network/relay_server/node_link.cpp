/*
 * Sets up links between relay nodes and proves on each that the connecting node knows the cluster
 * secret. open connects, waits for the challenge and answers with a hello and its proof;
 * authenticate sends the challenge on the other side and checks that answer. Both compute the
 * proof with proof_of, so they must feed it the same bytes. displace_at is a complete request
 * built on open, while a viewer link is handed to the caller for further use.
 */
#include "network/relay_server/node_link.hpp"

#include "base/base64.hpp"
#include "network/relay_server/relay_hub.hpp"
#include "network/websocket/tls_versions.hpp"
#include "network/websocket/websocket_connection.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>


#include <array>
#include <stdexcept>

namespace quillfen {

namespace asio = boost::asio;

namespace node_link {
namespace {

constexpr std::size_t kChallengeBytes = 32;
// Part of every signed text, so a proof made for a node link does not fit another use of the same
// secret. Both ends need the same value, or no link authenticates.
constexpr std::string_view kProofContext = "quillfen node link\n";

WebSocketMessage text_message(const std::string& text) {
    return message_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string text_of(const WebSocketMessage& message) {
    const auto bytes = bytes_of(message);
    return std::string(bytes.begin(), bytes.end());
}

// Greetings and hellos are flat objects of a few strings.
constexpr std::size_t kMaxGreetingDepth = 4;

std::optional<Json> parse_object(const std::string& text) {
    auto value = parse_json_within_depth(text, kMaxGreetingDepth);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A hello within its bounds; nullopt for any other request.
std::optional<Hello> hello_of(const Json& request) {
    const auto kind = string_member(request, "link");
    Hello hello;
    // An empty optional equals no string, so a request without a "link" string falls through to
    // nullopt at the end.
    if (kind == "viewer") {
        auto address = string_member(request, "address");
        if (!address || address->empty() || address->size() > MAX_VIEWER_ADDRESS_BYTES) return std::nullopt;
        hello.subject = std::move(*address);
        return hello;
    }
    if (kind == "displace") {
        auto host_id = string_member(request, "host_id");
        if (!host_id || host_id->size() > MAX_PARTNER_ID_BYTES) return std::nullopt;
        hello.kind = Hello::Kind::displace;
        hello.subject = std::move(*host_id);
        return hello;
    }
    return std::nullopt;
}

// Reports a broken greeting with the same exception type as a failed connection, so callers of
// open handle both in one place.
[[noreturn]] void refused() { throw boost::system::system_error(asio::error::connection_refused); }

}  // namespace

// Returns the raw HMAC-SHA256 digest, 32 bytes that are not text. The challenge goes in as the
// base64 string that was sent, not as the bytes it encodes.
std::string proof_of(const std::string& secret, const std::string& challenge, const std::string& hello) {
    std::string signed_text(kProofContext);
    signed_text += challenge;
    signed_text += '\n';
    signed_text += hello;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest.data(), &length);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::shared_ptr<asio::ssl::context> make_client_tls_context(const std::filesystem::path& authority_pem) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    refuse_old_tls_versions(*context);
    // Only the cluster's own authority: a certificate some public authority issued for a node's
    // address proves nothing about being a node.
    context->load_verify_file(authority_pem.string());
    return context;
}

asio::awaitable<std::shared_ptr<WebSocketChannel>> open(const asio::any_io_executor& executor, const std::string& node,
                                                         const std::string& secret, asio::ssl::context* tls,
                                                         const Json& hello, const WebSocketSettings& settings) {
    // The last colon separates the port, because an IPv6 host has colons of its own. Brackets
    // around such a host are removed below, so connect gets the bare address.
    const auto colon = node.rfind(':');
    if (colon == std::string::npos) refused();
    std::string host = node.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    const std::string port = node.substr(colon + 1);
    std::shared_ptr<WebSocketChannel> link;
    if (tls) {
        // The certificate must name the address the directory gave for the node.
        auto connection = std::make_shared<TlsConnection>(executor, settings, tls);
        link = connection;
        co_await connection->connect(host, port, "/node");
    } else {
        auto connection = std::make_shared<PlainConnection>(executor, settings);
        link = connection;
        co_await connection->connect(host, port, "/node");
    }
    // Nothing larger than a greeting is accepted until the challenge has been read; the normal
    // limit comes back just before the link is returned.
    link->set_message_limit(MAX_GREETING_BYTES);
    WebSocketMessage message;
    // A peer that stays silent past the limit has its link aborted by within.
    if ((co_await within(link, settings.handshake_timeout, link->read(message))).error) refused();
    const auto greeting = parse_object(text_of(message));
    const auto challenge = greeting ? string_member(*greeting, "challenge") : std::nullopt;
    if (!challenge) refused();
    // Serialised once and sent as a string inside the answer, so the other node checks the proof
    // over exactly these bytes. Writing the object out again there could change spacing or member
    // order and spoil the proof.
    const std::string hello_text = hello.dump();
    const std::string proof = proof_of(secret, *challenge, hello_text);
    Json answer = Json::object();
    answer["hello"] = hello_text;
    // Raw digest bytes are seldom valid UTF-8, which a JSON string has to be, hence base64.
    answer["proof"] = base64_encode({reinterpret_cast<const std::uint8_t*>(proof.data()), proof.size()});
    if (!link->enqueue(text_message(answer.dump()))) refused();
    link->set_message_limit(settings.max_message_bytes);
    co_return link;
}

asio::awaitable<void> displace_at(const asio::any_io_executor& executor, const std::string& node, const std::string& secret,
                                  asio::ssl::context* tls, const std::string& host_id, const WebSocketSettings& settings) {
    Json hello = Json::object();
    hello["link"] = "displace";
    hello["host_id"] = host_id;
    const auto link = co_await open(executor, node, secret, tls, hello, settings);
    WebSocketMessage answer;
    // The result is not looked at: an answer, a failed link and a passed limit all end the wait in
    // the same way. Failures inside open, in contrast, reach the caller as exceptions.
    co_await within(link, settings.handshake_timeout, link->read(answer));  // sent once the host has gone
    link->abort();
}

// Each failure gives nullopt, whether of the link, the format or the proof. The small message
// limit is still set on return, so a caller that goes on using the link has to raise it.
asio::awaitable<std::optional<Hello>> authenticate(WebSocketChannel& link, const std::string& secret) {
    link.set_message_limit(MAX_GREETING_BYTES);
    std::array<unsigned char, kChallengeBytes> random{};
    // A new challenge for each link makes a proof recorded on one link useless on another, so
    // without random bytes the link is given up.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) co_return std::nullopt;
    Json greeting = Json::object();
    greeting["challenge"] = base64_encode(random);
    const std::string challenge = greeting["challenge"].get<std::string>();
    if (!link.enqueue(text_message(greeting.dump()))) co_return std::nullopt;

    WebSocketMessage message;
    if ((co_await link.read(message)).error) co_return std::nullopt;
    const auto answer = parse_object(text_of(message));
    if (!answer) co_return std::nullopt;
    const auto hello_text = string_member(*answer, "hello");
    const auto proof_text = string_member(*answer, "proof");
    if (!hello_text || !proof_text) co_return std::nullopt;
    const auto proof = base64_decode(*proof_text);
    const std::string expected = proof_of(secret, challenge, *hello_text);
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // sides. It takes the same time wherever the first difference lies, so timing does not show
    // how much of a proof was right.
    if (!proof || proof->size() != expected.size() || CRYPTO_memcmp(proof->data(), expected.data(), expected.size()) != 0) {
        co_return std::nullopt;
    }
    // The hello is parsed only now that the proof covers it; until here it was just text to hash.
    const auto hello = parse_object(*hello_text);
    co_return hello ? hello_of(*hello) : std::nullopt;
}

}  // namespace node_link
}  // namespace quillfen
