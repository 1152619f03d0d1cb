#pragma once

#include "network/relay_server/cluster_directory.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillfen {

// A relay that is one node of a cluster: its directory, the address where the other nodes reach
// it (which it also listens on) and the secret every node of the cluster shares.
struct ClusterSettings {
    // Makes the directory's client on the hub's loop.
    std::function<std::shared_ptr<ClusterDirectory>(boost::asio::any_io_executor)> make_directory;
    std::string node_host;
    std::uint16_t node_port = 0;
    std::string secret;
    // TLS on node links, when both are set: this node's certificate on its node port, and what a
    // node checks the others' certificates against (the cluster's own authority).
    std::shared_ptr<boost::asio::ssl::context> node_tls_server;
    std::shared_ptr<boost::asio::ssl::context> node_tls_client;

    // How the directory names this node, and how other nodes connect to it.
    std::string node_name() const {
        const bool ipv6 = node_host.find(':') != std::string::npos;
        return (ipv6 ? "[" + node_host + "]" : node_host) + ":" + std::to_string(node_port);
    }
};

// The shortest cluster secret accepted: guessing it must be out of reach.
inline constexpr std::size_t MIN_CLUSTER_SECRET_BYTES = 16;

}  // namespace quillfen
