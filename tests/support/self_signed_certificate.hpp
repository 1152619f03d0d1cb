#pragma once

#include <string>

namespace quillfen::testing {

struct PemCertificate {
    std::string certificate;
    std::string private_key;
};

// A fresh P-256 key and a self-signed certificate for the given IP address, valid for an hour.
PemCertificate make_self_signed_certificate(const std::string& ip_address = "127.0.0.1");

}  // namespace quillfen::testing
