#include "support/http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quillfen::testing {

HttpTestClient::HttpTestClient(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

HttpTestClient::~HttpTestClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool HttpTestClient::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

HttpReply HttpTestClient::read_reply(std::chrono::milliseconds timeout) {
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
                reply.status = std::stoi(head.substr(9, 3));
                std::size_t line_start = head.find("\r\n");
                while (line_start != std::string::npos) {
                    line_start += 2;
                    const auto line_end = head.find("\r\n", line_start);
                    const std::string line = head.substr(line_start, line_end - line_start);
                    const auto colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string name = line.substr(0, colon);
                        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
                        std::string value = line.substr(colon + 1);
                        value.erase(0, value.find_first_not_of(' '));
                        reply.headers[name] = value;
                    }
                    line_start = line_end;
                }
                if (reply.headers.contains("content-length")) body_length = std::stoul(reply.headers["content-length"]);
            }
        }
        if (header_end && pending_.size() >= *header_end + body_length) {
            reply.body = pending_.substr(*header_end, body_length);
            pending_.erase(0, *header_end + body_length);
            return reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poll_fd{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return {};
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return {};
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool HttpTestClient::closed_by_server(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poll_fd{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return true;
    }
}

HttpReply HttpTestClient::request(std::string_view method, std::string_view target, std::string_view body,
                                  std::optional<std::string> host, std::optional<std::string> origin) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    text += "Host: " + host.value_or("127.0.0.1:" + std::to_string(port_)) + "\r\n";
    if (origin) text += "Origin: " + *origin + "\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    if (!send_raw(text)) return {};
    return read_reply();
}

HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                       std::optional<std::string> host, std::optional<std::string> origin) {
    HttpTestClient client(port);
    return client.request(method, target, body, std::move(host), std::move(origin));
}

}  // namespace quillfen::testing
