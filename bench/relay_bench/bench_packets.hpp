#pragma once

#include "common/bench_peer.hpp"

#include <cstdint>
#include <string>

namespace quillfen::bench {

SharedMessage register_host_packet(const std::string& host_id, const std::string& passcode);
SharedMessage connect_partner_packet(const std::string& host_id, const std::string& passcode);

// A SCREEN_FRAME whose whole message (length prefix, header and JPEG-like payload) is
// `message_bytes` long, so rates can be stated in bytes on the wire.
SharedMessage screen_frame_packet(std::size_t message_bytes);

// PING carrying the viewer's clock in microseconds, and the host's PONG echoing it.
SharedMessage ping_packet(std::int64_t timestamp_us);
SharedMessage pong_packet(const Json& client_ts);

// The viewer's clock as carried in PINGs.
std::int64_t bench_clock_us();

}  // namespace quillfen::bench
