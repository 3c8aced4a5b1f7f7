#pragma once
// Per-user protection of stored secrets (passwords, service keys).
//
// A secret is encrypted with AES-256-GCM under a random key kept in an
// owner-only (0600) file in the user's configuration folder
// ($XDG_CONFIG_HOME/Kelvoro/secret.key, folder 0700) - never beside the data
// it protects, so a copied data folder carries no usable secret. The stored
// form is a marked base64 text: "{KVPROT1}" + base64(nonce | ciphertext | tag).
// Secrets are never logged; trouble with the key is logged through kelvoro.os.
#include <QString>

#include <stdexcept>

namespace kelvoro {

class ESecretError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the text carries the protected-form marker.
bool IsProtectedSecret(const QString& stored);

// The protected form of a secret; an empty secret stays empty. Raises
// ESecretError when no key can be read or created.
QString ProtectSecret(const QString& plain);

// The secret of a stored value: a protected value is decrypted; any other
// text is taken as a plain secret from an older file. A protected value that
// cannot be decrypted (another user's or machine's key, damaged text) reads
// as empty and logs one line.
QString UnprotectSecret(const QString& stored);

// The key file: $XDG_CONFIG_HOME/Kelvoro/secret.key unless set for tests.
QString SecretKeyFilePath();
void SetSecretKeyFilePathForTesting(const QString& path);  // empty: the default

} // namespace kelvoro
