// The standalone relay: `quillfen-relay [--host ADDR] [--port PORT] [--tls-cert FILE --tls-key FILE]
// [--max-connections-per-address N] [--allowed-origin ORIGIN ...] [--keep-id-bindings HOURS] [--threads N]`.
#include "platform/descriptor_limit.hpp"
#include "network/relay_server/relay_server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: quillfen-relay [--host ADDR] [--port PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                      [--max-connections-per-address N] [--allowed-origin ORIGIN ...]\n"
    "                      [--keep-id-bindings HOURS] [--threads N]\n"
    "  --host ADDR      address to listen on (default 0.0.0.0)\n"
    "  --port PORT      port to listen on (default 8765)\n"
    "  --tls-cert FILE  PEM certificate chain; with --tls-key serves wss:// instead of ws://\n"
    "  --tls-key FILE   PEM private key\n"
    "  --max-connections-per-address N\n"
    "                   open connections one remote address may hold (default 1024, 0 for no limit)\n"
    "  --allowed-origin ORIGIN\n"
    "                   a web page origin, such as https://help.example.com, whose pages may connect;\n"
    "                   repeatable. Quillfen's own viewer page (http://127.0.0.1:7890, http://localhost:7890)\n"
    "                   always may, and so may programs, which name no origin\n"
    "  --keep-id-bindings HOURS\n"
    "                   how long a Partner ID stays reserved for its host's key after the host left\n"
    "                   (default 168)\n"
    "  --threads N      event loops, each on a thread of its own, that share the connections\n"
    "                   (default: one per processor core; at most 256)\n";

struct Options {
    std::string host = "0.0.0.0";
    std::uint16_t port = 8765;
    std::string tls_cert;
    std::string tls_key;
    quillfen::RelaySettings settings;
};



[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "quillfen-relay: %s\n%.*s", message.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    std::exit(2);
}

// An origin as browsers send it: scheme, host and optional port, nothing after.
bool is_origin(std::string_view text) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (!text.starts_with(scheme)) continue;
        const std::string_view rest = text.substr(scheme.size());
        return !rest.empty() && rest.find_first_of("/?#@ ") == std::string_view::npos;
    }
    return false;
}

template <class Number>
Number parse_number(const std::string& text, Number largest, const char* what) {
    Number value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > largest) {
        usage_error("invalid " + std::string(what) + " '" + text + "'");
    }
    return value;
}

Options parse_options(int argc, char** argv) {
    Options options;
    options.settings.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, quillfen::MAX_RELAY_THREADS);
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usage_error("missing value for " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--host") {
            options.host = value;
        } else if (flag == "--port") {
            options.port = static_cast<std::uint16_t>(parse_number<unsigned>(value, 65535, "port"));
        } else if (flag == "--tls-cert") {
            options.tls_cert = value;
        } else if (flag == "--tls-key") {
            options.tls_key = value;
        } else if (flag == "--max-connections-per-address") {
            options.settings.max_connections_per_address =
                parse_number<std::size_t>(value, std::numeric_limits<std::size_t>::max(), "connection limit");
        } else if (flag == "--allowed-origin") {
            if (!is_origin(value)) usage_error("invalid origin '" + value + "' (like https://help.example.com)");
            options.settings.origins.allowed.push_back(value);
        } else if (flag == "--threads") {
            options.settings.threads = parse_number<std::size_t>(value, quillfen::MAX_RELAY_THREADS, "thread count");
            if (options.settings.threads == 0) usage_error("invalid thread count '0'");
        } else if (flag == "--keep-id-bindings") {
            options.settings.keep_id_bindings = std::chrono::hours(parse_number<unsigned>(value, 24 * 365, "hours"));
        } else {
            usage_error("unknown option " + std::string(flag));
        }
    }
    if (options.tls_cert.empty() != options.tls_key.empty()) usage_error("--tls-cert and --tls-key go together");
    return options;
}


// Every forwarded message is a buffer of its own, up to 20 MiB, read on one loop and, with several
// loops, often freed on another. With glibc's adaptive defaults an extra thread's arena hands such
// memory back to the system and faults it in again for the next message, which halved what two
// loops carried. Buffers of up to 4 MiB stay in the heap, and a heap is trimmed only above 64 MiB.
void keep_message_buffers_mapped() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    keep_message_buffers_mapped();
    quillfen::raise_descriptor_limit();
    quillfen::Logger log("RelayServer");
    try {
        std::shared_ptr<boost::asio::ssl::context> tls;
        if (!options.tls_cert.empty()) tls = quillfen::make_server_tls_context({options.tls_cert, options.tls_key});
        quillfen::run_relay_standalone(options.host, options.port, std::move(tls), options.settings);
    } catch (const std::exception& e) {
        log.error(std::string("Relay Server failed: ") + e.what());
        return 1;
    }
    return 0;
}
