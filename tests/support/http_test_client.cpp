/*
 * Speaks just enough HTTP/1.1 over a loopback socket to test a server. request() builds the text,
 * sends it and hands over to read_reply(), which collects bytes in pending_ until a whole reply is
 * there. Bytes beyond that reply stay in pending_ for the next call, so one connection can carry
 * several exchanges. A failed send, a timeout or an early close gives a default-constructed
 * HttpReply rather than an exception.
 */
#include "support/http_test_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quillfen::testing {

HttpTestClient::HttpTestClient(std::uint16_t port) : socket_(connect_loopback(port)), port_(port) {}

HttpTestClient::~HttpTestClient() = default;

bool HttpTestClient::send_raw(std::string_view bytes) { return send_all(socket_.get(), bytes); }

HttpReply HttpTestClient::read_reply(std::chrono::milliseconds timeout) {
    // One deadline covers the whole reply, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpReply reply;
    std::optional<std::size_t> header_end;
    std::size_t body_length = 0;
    for (;;) {
        if (!header_end) {
            const auto end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                header_end = end + 4;
                const std::string head = pending_.substr(0, end);
                // In "HTTP/1.1 200 OK" the status starts after nine characters, so this takes
                // "200".
                reply.status = std::stoi(head.substr(9, 3));
                std::size_t line_start = head.find("\r\n");
                while (line_start != std::string::npos) {
                    line_start += 2;
                    const auto line_end = head.find("\r\n", line_start);
                    // On the last header line line_end is npos; substr then clamps the length to
                    // the end of the head, and the loop stops.
                    const std::string line = head.substr(line_start, line_end - line_start);
                    const auto colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string name = line.substr(0, colon);
                        // Header names are case-insensitive, so they are stored in lower case for
                        // lookups such as the one for content-length below. A repeated header
                        // keeps its last value.
                        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
                        std::string value = line.substr(colon + 1);
                        value.erase(0, value.find_first_not_of(' '));
                        reply.headers[name] = value;
                    }
                    line_start = line_end;
                }
                // Without this header the body length stays 0 and the reply is complete as soon as
                // its headers are.
                if (reply.headers.contains("content-length")) body_length = std::stoul(reply.headers["content-length"]);
            }
        }
        if (header_end && pending_.size() >= *header_end + body_length) {
            reply.body = pending_.substr(*header_end, body_length);
            pending_.erase(0, *header_end + body_length);
            return reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!wait_readable(socket_.get(), left)) return {};
        char chunk[65536];
        const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
        // Zero means the server closed the connection, so a partly received reply is given up as
        // well.
        if (got <= 0) return {};
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool HttpTestClient::closed_by_server(std::chrono::milliseconds timeout) { return closed_by_peer(socket_.get(), timeout); }

HttpReply HttpTestClient::request(std::string_view method, std::string_view target, std::string_view body,
                                  std::optional<std::string> host, std::optional<std::string> origin) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    text += "Host: " + host.value_or("127.0.0.1:" + std::to_string(port_)) + "\r\n";
    if (origin) text += "Origin: " + *origin + "\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    // A POST with an empty body still announces a length of 0, while other methods without a body
    // leave the header out.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    if (!send_raw(text)) return {};
    return read_reply();
}

HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                       std::optional<std::string> host, std::optional<std::string> origin) {
    // Each call opens a connection of its own, so no leftover bytes carry over between calls.
    HttpTestClient client(port);
    return client.request(method, target, body, std::move(host), std::move(origin));
}

}  // namespace quillfen::testing
