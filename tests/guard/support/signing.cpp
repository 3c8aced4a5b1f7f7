/*
 * Wraps OpenSSL key generation, PEM export and one-shot signing for the tests; the results own
 * their memory, so callers free nothing by hand.
 */
#include "tests/guard/support/signing.h"

#include <openssl/pem.h>

#include <string>

namespace kelvoro::test {

Key NewKey(const char* type)
{
    return Key(std::string(type) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                         : EVP_PKEY_Q_keygen(nullptr, nullptr, type),
               &EVP_PKEY_free);
}

QByteArray PublicPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied out before bio is freed on
    // return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(n));
}

QByteArray Sign(EVP_PKEY* key, const QByteArray& data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray sig(64, '\0');
    size_t len = size_t(sig.size());
    // No digest is named because Ed25519 does its own hashing. len goes in as the buffer size and
    // comes out as the signature length.
    if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                          reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
               != 1)
        return {};
    return sig.left(int(len));
}

} // namespace kelvoro::test
