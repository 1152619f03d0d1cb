#pragma once

#include <boost/asio/ssl/context.hpp>

namespace quillfen {

// Every TLS end of this program, client or server, speaks TLS 1.2 or newer only.
inline void refuse_old_tls_versions(boost::asio::ssl::context& tls) {
    using Context = boost::asio::ssl::context;
    tls.set_options(Context::default_workarounds | Context::no_sslv2 | Context::no_sslv3 | Context::no_tlsv1 |
                    Context::no_tlsv1_1);
}

}  // namespace quillfen
