#pragma once

#include "support/loopback_socket.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::testing {

struct HttpReply {
    int status = 0;  // 0 when no answer came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, "" when absent; `name` in lower case.
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// A plain-socket HTTP/1.1 client for tests: it sends exactly the bytes it is told, so a test
// can send malformed, hostile or slow requests, and reads answers with a Content-Length.
class HttpTestClient {
public:
    explicit HttpTestClient(std::uint16_t port);
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    // Sends raw bytes; false when the connection refused them.
    bool send_raw(std::string_view bytes);
    // Reads one answer; status 0 when the connection closed or nothing came in time.
    HttpReply read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the server closes the connection within the timeout.
    bool closed_by_server(std::chrono::milliseconds timeout);

    // A request with the given Host (and Origin, when set), a JSON body when not empty.
    HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                      std::optional<std::string> host = std::nullopt, std::optional<std::string> origin = std::nullopt);

private:
    OwnedDescriptor socket_;
    std::uint16_t port_;
    std::string pending_;  // bytes read beyond the last answer
};

// One request on a fresh connection.
HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body = {}, std::optional<std::string> host = std::nullopt,
                       std::optional<std::string> origin = std::nullopt);

}  // namespace quillfen::testing
