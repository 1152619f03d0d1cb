/*
 * Makes a key and a certificate signed with that same key, and returns both as PEM text.
 * make_self_signed_certificate() fills in the fields and extensions, signs once they are complete,
 * and then has to_pem() write each object through a memory BIO. The OpenSSL objects are held by
 * owning pointers, so a check() that throws midway leaks none of them.
 */
#include "support/self_signed_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quillfen::testing {
namespace {

// Makes a free function part of the deleter's type, so the pointers need no deleter argument.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making a test certificate failed: ") + what);
}

void add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the extension is still freed here; -1 appends it.
    check(extension && X509_add_ext(cert, extension.get(), -1) == 1, "extension");
}

template <class Write>
std::string to_pem(Write write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    // The data belongs to the BIO and must be copied before the BIO goes.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

PemCertificate make_self_signed_certificate(const std::string& ip_address) {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    CertPtr cert(X509_new());
    // Versions count from 0, so 2 means X.509 v3, which extensions require.
    check(cert && X509_set_version(cert.get(), 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starting a minute back lets a peer with a slightly slow clock accept it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // This name belongs to the certificate and must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip_address.c_str()),
                               -1, -1, 0);
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    // Clients match an IP address against this entry.
    add_extension(cert.get(), NID_subject_alt_name, "IP:" + ip_address);
    // Returns the signature's size, not 1. Later changes would not be covered by the signature.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    return {to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }),
            to_pem([&](BIO* bio) {
                // Without a cipher the key is written unencrypted, so loading it needs no
                // passphrase.
                return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
            })};
}

}  // namespace quillfen::testing
