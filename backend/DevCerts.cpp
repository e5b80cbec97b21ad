/*
 * Makes a development certificate authority and a server certificate signed by it, stores both
 * with the server's key as PEM files, and can later tell whether such a set still works. Each
 * certificate gets its key, names and extensions first and its signature last, since the signature
 * covers all of them. Files are written only after both certificates are signed, so an earlier
 * failure leaves an existing set as it was. Making reports trouble by throwing, while checking
 * returns a text that is empty when the set is usable.
 */
#include "backend/DevCerts.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "backend/Files.h"

namespace backend {
namespace {

// Overload resolution picks the OpenSSL release function for the pointer type, so a new type held
// in Owned needs its own line here.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Reports the oldest entry of the thread's OpenSSL error queue and then empties the queue, so that
// a later failure is not explained by leftovers of this one.
[[noreturn]] void Fail(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char reason[256] = "no detail";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("making the development certificates failed at " + what + ": " +
                             reason);
}

Owned<EVP_PKEY> NewKey() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key) Fail("generating a P-256 key");
    return key;
}

// `issuer` is the certificate itself for a self-signed one. The value "hash" is computed from the
// public key in `cert` and "keyid" is copied from the issuer's subject key identifier, so both
// must be set beforehand. X509_add_ext stores a copy, which is why the local extension is still
// freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) {
        Fail(std::string("adding the extension ") + OBJ_nid2sn(nid) + " = " + value);
    }
}

// Returns an unsigned certificate without issuer or extensions, which the caller must add before
// signing. Its validity starts an hour before `now`, so a client whose clock runs slightly behind
// accepts it. The caller keeps its ownership of `key`.
Owned<X509> NewCertificate(EVP_PKEY* key, const std::string& commonName, long days,
                           std::time_t now) {
    Owned<X509> cert(X509_new());
    if (!cert) Fail("allocating a certificate");
    // Versions are counted from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    // A random serial: browsers and TLS libraries refuse two certificates of
    // one issuer with the same serial, which repeated runs would produce.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) Fail("drawing a serial number");
    // With the top bit clear the serial fits in 16 bytes when encoded. With it set, a leading zero
    // byte would be needed to keep the number positive.
    serial[0] &= 0x7f;
    Owned<BIGNUM> number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()))) {
        Fail("setting the serial number");
    }
    // Past the year 9999 a validity has no written form: OpenSSL then leaves
    // the field empty and the set it would write is unreadable.
    if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &now) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(days), 0, &now)) {
        Fail("setting a validity of " + std::to_string(days) + " days for " + commonName +
             " (it must end by the year 9999)");
    }
    if (X509_set_pubkey(cert.get(), key) != 1) Fail("setting the public key");
    // This points into the certificate, so entries added to it land there directly and it must not
    // be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Moravel development"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return cert;
}

std::string Pem(const std::function<int(BIO*)>& write, const char* what) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) Fail(std::string("writing ") + what);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied into the string before the
    // BIO is released on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool LooksLikeIp(const std::string& name) {
    return name.find_first_not_of("0123456789.") == std::string::npos ||
           name.find(':') != std::string::npos;
}

// A client compares the name it asked for with these letter by letter: a
// name with a space or an underscore matches no host, and the set would be
// made for nothing.
bool IsHostName(const std::string& name) {
    // Only one leading "*." is taken off. "*.kitchen.local" is checked as "kitchen.local", while
    // "a.*.local" fails because no label may contain an asterisk.
    std::string rest = name.rfind("*.", 0) == 0 ? name.substr(2) : name;
    if (rest.empty() || rest.size() > 253) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = rest.find('.', start);
        // At the last label `dot` is npos, and the huge count makes substr run to the end.
        // Leading, doubled and trailing dots all show up as an empty label: "a..b" fails at its
        // second one.
        const std::string label = rest.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789-") != std::string::npos)
            return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

DevCertificates MakeDevCertificates(const std::filesystem::path& folder,
                                    const std::vector<std::string>& extraNames, std::time_t now) {
    CreateFolders(folder);

    Owned<EVP_PKEY> caKey = NewKey();
    Owned<X509> ca = NewCertificate(caKey.get(), "Moravel development CA", 3650, now);
    // Subject and issuer are the same, which makes this certificate self-signed. The name is
    // copied.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // A path length of 0 lets this authority sign server certificates but no further authority.
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) Fail("signing the CA certificate");

    Owned<EVP_PKEY> serverKey = NewKey();
    // 825 days: the longest validity some TLS clients accept for a server.
    Owned<X509> server = NewCertificate(serverKey.get(), "localhost", 825, now);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    for (const auto& extra : extraNames) {
        if (extra.empty() || extra.find_first_of(",\n\r") != std::string::npos) {
            throw std::runtime_error("\"" + extra + "\" cannot be a certificate name");
        }
        if (!LooksLikeIp(extra) && !IsHostName(extra)) {
            throw std::runtime_error("\"" + extra +
                                     "\" cannot be a certificate name: it is neither an IP "
                                     "address nor a host name");
        }
        names += (LooksLikeIp(extra) ? ",IP:" : ",DNS:") + extra;
    }
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage,
                 "critical,digitalSignature,keyEncipherment");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, names);
    AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Copies the identifier the authority received above, by which a client matches this
    // certificate to its issuer.
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        Fail("signing the server certificate");
    }

    DevCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    // The files are replaced one after another, so a stop in between leaves a mix of old and new.
    // DevCertificatesProblem reports that: after the first file the old certificate does not
    // verify, after the second the old key does not match.
    WriteFileAtomically(
        files.caFile,
        Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }, "the CA certificate"));
    WriteFileAtomically(files.certFile,
                        Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); },
                            "the server certificate"));
    WriteFileAtomically(files.keyFile,
                        Pem(
                            [&](BIO* bio) {
                                // No cipher and no passphrase are given, so the key is stored
                                // unencrypted and can be loaded without a prompt.
                                return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr,
                                                                nullptr, 0, nullptr, nullptr);
                            },
                            "the server key"),
                        /*privateFile=*/true);
    return files;
}

namespace {

// The first PEM object of `file` read by `read`, or null.
template <class T, class Read>
Owned<T> ReadPem(const std::filesystem::path& file, Read read) {
    // A file that cannot be opened and one that does not parse both give null, which is why the
    // messages of the caller name both causes.
    Owned<BIO> bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) return nullptr;
    return Owned<T>(read(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::string DevCertificatesProblem(const std::filesystem::path& folder, std::chrono::seconds margin,
                                   std::time_t now) {
    const DevCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto ca = ReadPem<X509>(files.caFile, PEM_read_bio_X509);
    const auto server = ReadPem<X509>(files.certFile, PEM_read_bio_X509);
    const auto key = ReadPem<EVP_PKEY>(files.keyFile, PEM_read_bio_PrivateKey);
    // What the reads left behind says nothing about the next certificate made.
    ERR_clear_error();
    if (!ca) return files.caFile.string() + " is missing or not a certificate";
    if (!server) return files.certFile.string() + " is missing or not a certificate";
    if (!key) return files.keyFile.string() + " is missing or not a private key";
    if (X509_check_private_key(server.get(), key.get()) != 1) {
        ERR_clear_error();
        return files.keyFile.string() + " is not the key of " + files.certFile.string();
    }
    // Verifying the chain below does not compare names, so the address has to be checked
    // separately.
    if (X509_check_ip_asc(server.get(), "127.0.0.1", 0) != 1) {
        return files.certFile.string() + " does not name 127.0.0.1";
    }
    // The store takes its own reference to the authority's certificate, and `ca` stays owned by
    // this function.
    Owned<X509_STORE> store(X509_STORE_new());
    if (!store || X509_STORE_add_cert(store.get(), ca.get()) != 1) {
        ERR_clear_error();
        return "the certificates could not be checked (out of memory)";
    }
    // Checked now, for a set made while the clock was ahead is not valid
    // yet, and as of the end of the margin, so a set that is about to
    // expire is made again before a client refuses it.
    const std::time_t later = now + static_cast<std::time_t>(margin.count());
    for (const auto& [when, label] : {std::pair(now, "now"), std::pair(later, "the time ahead")}) {
        Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
        if (!context ||
            X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr) != 1) {
            ERR_clear_error();
            return "the certificates could not be checked (out of memory)";
        }
        // Replaces the system clock for this verification, so that the `now` passed in decides the
        // result.
        X509_STORE_CTX_set_time(context.get(), 0, when);
        if (X509_verify_cert(context.get()) != 1) {
            const int error = X509_STORE_CTX_get_error(context.get());
            ERR_clear_error();
            return files.certFile.string() + " does not verify with " + files.caFile.string() +
                   " for " + label + ": " + X509_verify_cert_error_string(error);
        }
    }
    return {};
}

}  // namespace backend
