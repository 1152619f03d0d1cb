/*
 * Builds the packets that the benchmark's hosts and viewers send, each serialized into a shared
 * buffer that can no longer change. The builders all go through one helper and differ in message
 * type and JSON fields; the screen frame alone adds a binary payload, and is rebuilt until its
 * total size fits. The clock counts microseconds on a steady clock, so only differences between
 * its values mean anything.
 */
#include "bench_packets.hpp"

#include <chrono>
#include <random>
#include <stdexcept>

namespace quillfen::bench {
namespace {

SharedMessage packet(MessageType type, const Json& data, std::span<const std::uint8_t> payload = {}) {
    return std::make_shared<const Bytes>(serialize_packet(type, data, payload));
}

Json host_info() {
    const Json monitor = {{"id", 0}, {"name", "bench"}, {"width", 1920}, {"height", 1080}, {"left", 0}, {"top", 0}};
    return {{"monitors", Json::array({monitor})}, {"os", "Windows"}};
}

Json frame_metadata(std::size_t jpeg_bytes) {
    return {{"width", 1920},  {"height", 1080}, {"orig_width", 1920},         {"orig_height", 1080},
            {"seq", 1},       {"timestamp", 1.7e9}, {"bytes_len", jpeg_bytes}};
}

}  // namespace

SharedMessage register_host_packet(const std::string& host_id, const std::string& passcode) {
    return packet(MessageType::REGISTER_HOST,
                  {{"host_id", host_id}, {"passcode", passcode}, {"permanent_password", ""}, {"info", host_info()}});
}

SharedMessage connect_partner_packet(const std::string& host_id, const std::string& passcode) {
    return packet(MessageType::CONNECT_PARTNER, {{"partner_id", host_id},
                                                 {"partner_passcode", passcode},
                                                 {"mode", "remote_control"},
                                                 {"viewer_info", Json::object()}});
}

SharedMessage screen_frame_packet(std::size_t message_bytes) {
    // Room for the largest payload tried: the first attempt uses all of it, later ones a shorter
    // prefix.
    Bytes jpeg(message_bytes);
    std::mt19937 random(7);  // incompressible, like JPEG data
    for (auto& byte : jpeg) byte = static_cast<std::uint8_t>(random());
    // The header's length depends on the payload's through the digits of its lengths:
    // shrink the payload until the whole message has the wanted size.
    std::size_t jpeg_bytes = message_bytes;
    // Were the header 200 bytes and 1000 wanted, the first try would carry 1000 and come out at
    // 1200. The next carries 800, whose length has a digit less, so the header is 199 and the
    // total 999; the third carries 801 and fits.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::span<const std::uint8_t> payload(jpeg.data(), jpeg_bytes);
        auto frame = packet(MessageType::SCREEN_FRAME, frame_metadata(jpeg_bytes), payload);
        if (frame->size() == message_bytes) return frame;
        const std::size_t header_bytes = frame->size() - jpeg_bytes;
        // No room is left for a payload: the unsigned subtraction below would give zero or wrap
        // around.
        if (header_bytes >= message_bytes) break;
        jpeg_bytes = message_bytes - header_bytes;
    }
    throw std::invalid_argument("no SCREEN_FRAME of exactly " + std::to_string(message_bytes) + " bytes");
}

SharedMessage ping_packet(std::int64_t timestamp_us) { return packet(MessageType::PING, {{"timestamp", timestamp_us}}); }

SharedMessage pong_packet(const Json& client_ts) { return packet(MessageType::PONG, {{"client_ts", client_ts}}); }

std::int64_t bench_clock_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace quillfen::bench
