#pragma once
// Ed25519 keys and detached signatures for the tests of the update check.
#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace kelvoro::test {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A new key: "ED25519", or "EC" for a P-256 key of the wrong kind.
Key NewKey(const char* type);
// The public key in PEM, as update.pub holds it.
QByteArray PublicPem(EVP_PKEY* key);
// The detached signature of data (64 bytes for Ed25519).
QByteArray Sign(EVP_PKEY* key, const QByteArray& data);

} // namespace kelvoro::test
