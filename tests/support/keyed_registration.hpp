#pragma once

#include "core/protocol/host_key.hpp"
#include "support/ws_test_client.hpp"

namespace quillfen::testing {

// Registers `registration` (whose "host_id" is digits) with `key` as a host does: names the
// key, takes the relay's challenge and answers it. Returns what carried the proof, and leaves
// the relay's answer to it in `ack`.
Json register_with_key(WsTestClient& host, const Json& registration, const HostKey& key, Packet& ack);

}  // namespace quillfen::testing
