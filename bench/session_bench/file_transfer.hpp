#pragma once

#include "common/bench_peer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillfen::bench {

struct TransferFigures {
    double megabytes_per_second = 0;  // 10^6 bytes
    double frames_per_second = 0;     // screen frames that arrived meanwhile
    double seconds = 0;
};

struct Pairing {
    RelayAddress relay;
    std::string partner_id;
    std::string password;
};

// A viewer pairs at the relay, downloads `source` from the host while the screen streams, then
// uploads as many bytes to `upload_target` in chunks of CHUNK_SIZE (again and again for at
// least 3 s, so the frame rate meanwhile can be read), and leaves. Throws when
// pairing fails, a transfer does not finish within its time, or the upload's file is wrong.
struct TransferRun {
    TransferFigures download;
    TransferFigures upload;
};
TransferRun measure_transfers(const Pairing& pairing, const std::filesystem::path& source,
                              const std::filesystem::path& upload_target);

}  // namespace quillfen::bench
