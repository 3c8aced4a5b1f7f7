/*
 * Checks a detached Ed25519 signature over a block of memory against a public key read from a PEM
 * file. Both files are read first, then the key is parsed and its type checked, and only then is
 * the data verified. Each failure returns false at once with its own reason.
 */
#include "platform/os/setup_signature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kelvoro::os {

namespace {

constexpr size_t kEd25519SignatureSize = 64;

// Callers may pass null when they do not want the reason.
void SetWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

} // namespace

bool VerifySetupSignature(const unsigned char* data, size_t size, const QString& signatureFile,
                          const QString& keyFile, QString* why)
{
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        SetWhy(why, QStringLiteral("The update key \"%1\" cannot be read.").arg(keyFile));
        return false;
    }
    // The cap bounds the memory an oversized key file can take.
    const QByteArray pem = keyIn.read(64 * 1024);
    QFile sigIn(signatureFile);
    if (!sigIn.open(QIODevice::ReadOnly)) {
        SetWhy(why, QStringLiteral("The setup's signature \"%1\" cannot be read.").arg(signatureFile));
        return false;
    }
    // Reads up to 65 bytes, so a longer file fails the size check instead of being cut to a
    // fitting 64.
    const QByteArray signature = sigIn.read(kEd25519SignatureSize + 1);
    if (size_t(signature.size()) != kEd25519SignatureSize) {
        SetWhy(why, QStringLiteral("The setup's signature \"%1\" is not an Ed25519 signature.").arg(signatureFile));
        return false;
    }

    // The BIO reads straight from pem without copying it, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        SetWhy(why, QStringLiteral("The update key \"%1\" is not an Ed25519 public key.").arg(keyFile));
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Gives the verify call a valid pointer when size is 0 and data may be null.
    static const unsigned char empty = 0;
    // Ed25519 hashes internally: the digest must be null and the data passed in one call.
    const bool valid = md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1
                       && EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                           size_t(signature.size()), size ? data : &empty, size)
                              == 1;
    if (!valid)
        SetWhy(why, QStringLiteral("The setup's signature does not match the setup."));
    return valid;
}

} // namespace kelvoro::os
