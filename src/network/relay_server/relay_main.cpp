// The standalone relay: `quillfen-relay [--host ADDR] [--port PORT] [--tls-cert FILE --tls-key FILE]
// [--max-connections-per-address N] [--allowed-origin ORIGIN ...] [--keep-id-bindings HOURS] [--threads N]
// [--cluster redis://HOST:PORT --node-address ADDR:PORT --cluster-secret-file FILE
//  [--node-tls-cert FILE --node-tls-key FILE --node-tls-ca FILE]]`.
#include "network/relay_server/node_link.hpp"
#include "network/relay_server/relay_server.hpp"
#include "platform/descriptor_limit.hpp"
#ifdef QUILLFEN_RELAY_CLUSTER
#include "network/relay_cluster/redis_directory.hpp"
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Turns the command line into the relay's settings, then runs the relay until it stops.
// parse_options reads the flags in one pass and afterwards checks the groups that depend on each
// other; main adds the cluster settings when a directory URL was given and hands the result to
// run_relay_standalone. The helpers report bad input through usage_error, which exits with status
// 2 and never returns, so their callers go on only with checked values. An exception while the
// relay starts or runs ends the program with status 1 instead.
constexpr std::string_view kUsage =
    "usage: quillfen-relay [--host ADDR] [--port PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                      [--max-connections-per-address N] [--allowed-origin ORIGIN ...]\n"
    "                      [--keep-id-bindings HOURS] [--threads N]\n"
    "                      [--cluster redis://[:PASSWORD@]HOST:PORT --node-address ADDR:PORT\n"
    "                       --cluster-secret-file FILE\n"
    "                       [--node-tls-cert FILE --node-tls-key FILE --node-tls-ca FILE]]\n"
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
    "                   (default: one per processor core; at most 256)\n"
    "  --cluster URL    run as one node of a cluster whose directory is the Redis server at URL\n"
    "  --node-address ADDR:PORT\n"
    "                   where the other nodes reach this one (it listens there too); an address\n"
    "                   they can connect to, not 0.0.0.0\n"
    "  --cluster-secret-file FILE\n"
    "                   the secret all nodes of the cluster share (at least 16 bytes); nodes that\n"
    "                   cannot prove it are refused\n"
    "  --node-tls-cert FILE, --node-tls-key FILE, --node-tls-ca FILE\n"
    "                   node links over TLS: this node's PEM certificate chain, which names its node\n"
    "                   address, its key, and the authority that issued every node's certificate\n";

// An empty string stands for "not given" throughout: the group checks and main test nothing else,
// so an option passed with an empty value counts as left out.
struct Options {
    std::string host = "0.0.0.0";
    std::uint16_t port = 8765;
    std::string tls_cert;
    std::string tls_key;
    std::string cluster_url;
    std::string node_address;
    std::string secret_file;
    std::string node_tls_cert;
    std::string node_tls_key;
    std::string node_tls_ca;
    quillfen::RelaySettings settings;
};



// Options whose value is kept as it stands, checked once all are known.
constexpr std::pair<std::string_view, std::string Options::*> kTextOptions[] = {
    {"--host", &Options::host},
    {"--tls-cert", &Options::tls_cert},
    {"--tls-key", &Options::tls_key},
    {"--cluster", &Options::cluster_url},
    {"--node-address", &Options::node_address},
    {"--cluster-secret-file", &Options::secret_file},
    {"--node-tls-cert", &Options::node_tls_cert},
    {"--node-tls-key", &Options::node_tls_key},
    {"--node-tls-ca", &Options::node_tls_ca},
};

// Being [[noreturn]] lets functions with a result, such as given_together, end in this call
// without a return of their own.
[[noreturn]] void usage_error(const std::string& message) {
    // The usage text is a string_view, so its length is passed as the precision, which printf
    // takes as an int.
    std::fprintf(stderr, "quillfen-relay: %s\n%.*s", message.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    std::exit(2);
}

// An origin as browsers send it: scheme, host and optional port, nothing after.
bool is_origin(std::string_view text) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        // Neither scheme is a prefix of the other, so at most one matches, and the return below
        // settles the answer for it.
        if (!text.starts_with(scheme)) continue;
        const std::string_view rest = text.substr(scheme.size());
        return !rest.empty() && rest.find_first_of("/?#@ ") == std::string_view::npos;
    }
    return false;
}

// Accepts a plain decimal number that fills the whole text. With the unsigned types used here,
// from_chars takes no sign and skips no leading space, so "-1" and " 80" are both refused.
template <class Number>
Number parse_number(const std::string& text, Number largest, const char* what) {
    Number value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Each test catches something else: for a port, "" sets ec, "80x" stops before the end of the
    // text, and "70000" fits an unsigned but is above 65535.
    if (ec != std::errc() || end != text.data() + text.size() || value > largest) {
        usage_error("invalid " + std::string(what) + " '" + text + "'");
    }
    return value;
}

// Options that mean something only together: all of them given, or none (a usage error). True
// when they are given.
bool given_together(std::initializer_list<std::pair<std::string_view, const std::string*>> group) {
    // The first option decides what the others must match, so the group must not be empty.
    const bool given = !group.begin()->second->empty();
    // empty() != given holds for an option in the same state as the first. With a certificate but
    // no key, given is true and the key's empty() is true too, so the test fails and the error
    // below is raised.
    if (std::all_of(group.begin(), group.end(), [given](const auto& option) { return option.second->empty() != given; })) {
        return given;
    }
    std::string names;
    for (auto it = group.begin(); it != group.end(); ++it) {
        // Puts " and " before the last name and commas between the earlier ones, as in "--cluster,
        // --node-address and --cluster-secret-file go together".
        if (it != group.begin()) names += std::next(it) == group.end() ? " and " : ", ";
        names += it->first;
    }
    usage_error(names + " go together");
}

Options parse_options(int argc, char** argv) {
    Options options;
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that one
    // thread. --threads replaces this default.
    options.settings.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, quillfen::MAX_RELAY_THREADS);
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Comes before the check for a value, because help is the one flag that takes none.
        if (flag == "--help" || flag == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usage_error("missing value for " + std::string(flag));
        // Advancing i here consumes the value, so it is never read as a flag, even when it begins
        // with dashes.
        const std::string value = argv[++i];
        const auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                                       [flag](const auto& option) { return option.first == flag; });
        if (text != std::end(kTextOptions)) {
            // The table holds pointers to members, so one assignment serves every text option.
            // When a flag is repeated, the last value wins.
            options.*(text->second) = value;
        } else if (flag == "--port") {
            // The bound of 65535 is checked before the cast, so narrowing loses nothing.
            options.port = static_cast<std::uint16_t>(parse_number<unsigned>(value, 65535, "port"));
        } else if (flag == "--max-connections-per-address") {
            // The bound is the type's own maximum, so only a number too large for the type is
            // refused. 0 passes and turns the limit off.
            options.settings.max_connections_per_address =
                parse_number<std::size_t>(value, std::numeric_limits<std::size_t>::max(), "connection limit");
        } else if (flag == "--allowed-origin") {
            if (!is_origin(value)) usage_error("invalid origin '" + value + "' (like https://help.example.com)");
            options.settings.origins.allowed.push_back(value);
        } else if (flag == "--threads") {
            options.settings.threads = parse_number<std::size_t>(value, quillfen::MAX_RELAY_THREADS, "thread count");
            // parse_number checks only an upper bound, so zero needs a test of its own.
            if (options.settings.threads == 0) usage_error("invalid thread count '0'");
        } else if (flag == "--keep-id-bindings") {
            // At most one year, 8760 hours.
            options.settings.keep_id_bindings = std::chrono::hours(parse_number<unsigned>(value, 24 * 365, "hours"));
        } else {
            usage_error("unknown option " + std::string(flag));
        }
    }
    // Called only for its error; main later looks at the certificate alone to decide on TLS.
    given_together({{"--tls-cert", &options.tls_cert}, {"--tls-key", &options.tls_key}});
    const bool cluster = given_together({{"--cluster", &options.cluster_url},
                                         {"--node-address", &options.node_address},
                                         {"--cluster-secret-file", &options.secret_file}});
    const bool node_tls = given_together({{"--node-tls-cert", &options.node_tls_cert},
                                          {"--node-tls-key", &options.node_tls_key},
                                          {"--node-tls-ca", &options.node_tls_ca}});
    if (node_tls && !cluster) usage_error("--node-tls-cert, --node-tls-key and --node-tls-ca need --cluster");
    return options;
}

// ADDR:PORT or [IPV6]:PORT, with an address other nodes can connect to.
std::pair<std::string, std::uint16_t> parse_node_address(const std::string& text) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8766"
    // splits into "[::1]" and "8766".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) usage_error("invalid node address '" + text + "' (like 10.0.0.5:8766)");
    std::string host = text.substr(0, colon);
    // make_address expects an IPv6 address without its brackets, and the returned host has none
    // either.
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    const auto port = static_cast<std::uint16_t>(parse_number<unsigned>(text.substr(colon + 1), 65535, "node port"));
    boost::system::error_code ec;
    // Parses numeric addresses only and looks up no names, so a host name is refused here.
    const auto address = boost::asio::ip::make_address(host, ec);
    // Port 0 is refused although --port accepts it, because the other nodes need a fixed port to
    // connect to.
    if (ec || address.is_unspecified() || port == 0) {
        usage_error("invalid node address '" + text + "': name an address and port other nodes can reach");
    }
    return {host, port};
}

// The secret is read from a file, never taken from the command line, where every user of the
// machine could read it.
std::string read_cluster_secret(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) usage_error("cannot read the cluster secret file '" + path + "'");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The line ends stripped next would otherwise make nodes disagree when only one
    // file ends in a newline.
    std::string secret((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    // Measured after stripping, so a final newline does not count towards the minimum.
    if (secret.size() < quillfen::MIN_CLUSTER_SECRET_BYTES) {
        usage_error("the cluster secret in '" + path + "' is shorter than " +
                    std::to_string(quillfen::MIN_CLUSTER_SECRET_BYTES) + " bytes");
    }
    return secret;
}


// Every forwarded message is a buffer of its own, up to 20 MiB, read on one loop and, with several
// loops, often freed on another. With glibc's adaptive defaults an extra thread's arena hands such
// memory back to the system and faults it in again for the next message, which halved what two
// loops carried. Buffers of up to 4 MiB stay in the heap, and a heap is trimmed only above 64 MiB.
void keep_message_buffers_mapped() {
#ifdef __GLIBC__
    // Setting a threshold by hand also stops glibc from adjusting it at run time.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    // Runs before the relay starts its threads, so the thresholds already hold for their first
    // buffers.
    keep_message_buffers_mapped();
    quillfen::raise_descriptor_limit();
    quillfen::Logger log("RelayServer");
    // Testing the URL is enough: parse_options has made sure that the node address and the secret
    // file came with it.
    if (!options.cluster_url.empty()) {
#ifdef QUILLFEN_RELAY_CLUSTER
        const auto redis = quillfen::parse_redis_url(options.cluster_url);
        if (!redis) usage_error("invalid Redis URL '" + options.cluster_url + "' (like redis://10.0.0.9:6379)");
        const auto [node_host, node_port] = parse_node_address(options.node_address);
        quillfen::ClusterSettings cluster;
        cluster.node_host = node_host;
        cluster.node_port = node_port;
        cluster.secret = read_cluster_secret(options.secret_file);
        // The three node TLS options come together, so one stands for all. Without them the
        // contexts stay unset, and the node port then accepts plain connections.
        if (!options.node_tls_cert.empty()) {
            try {
                cluster.node_tls_server = quillfen::make_server_tls_context({options.node_tls_cert, options.node_tls_key});
            } catch (const std::exception&) {
                usage_error("cannot load the node certificate '" + options.node_tls_cert + "' with its key '" +
                            options.node_tls_key + "'");
            }
            // A separate try from the one above, so that the message names the file that failed to
            // load.
            try {
                cluster.node_tls_client = quillfen::node_link::make_client_tls_context(options.node_tls_ca);
            } catch (const std::exception&) {
                usage_error("cannot load the nodes' certificate authority '" + options.node_tls_ca + "'");
            }
        }
        // The directory's rules are built from the same time the node's own hub uses for its ID
        // bindings.
        const auto rules = quillfen::RedisDirectory::Rules::of_a_relay(
            std::chrono::duration_cast<std::chrono::milliseconds>(options.settings.keep_id_bindings));
        // A factory, because the event loop the directory needs is created only inside
        // run_relay_standalone. It captures copies, since the parsed URL and the rules are gone by
        // the time it is called.
        cluster.make_directory = [redis = *redis, rules](boost::asio::any_io_executor executor) {
            return std::make_shared<quillfen::RedisDirectory>(std::move(executor), redis, rules);
        };
        // Filling this optional is what makes RelayServer::start open the node port and join the
        // cluster.
        options.settings.cluster = std::move(cluster);
#else
        // Stops here instead of ignoring --cluster and running as a relay on its own.
        usage_error("this build of quillfen-relay has no cluster support");
#endif
    }
    try {
        std::shared_ptr<boost::asio::ssl::context> tls;
        if (!options.tls_cert.empty()) tls = quillfen::make_server_tls_context({options.tls_cert, options.tls_key});
        // Blocks until SIGINT or SIGTERM has stopped the server and its event loop has run out of
        // work.
        quillfen::run_relay_standalone(options.host, options.port, std::move(tls), options.settings);
    } catch (const std::exception& e) {
        log.error(std::string("Relay Server failed: ") + e.what());
        return 1;
    }
    return 0;
}
