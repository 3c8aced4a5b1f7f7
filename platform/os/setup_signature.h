#pragma once
// VerifySetupSignature: whether a downloaded setup carries a valid signature.
// Both programs check it: Kelvoro before it offers the install, the guard on
// a sealed copy just before it runs the setup with administrator rights.
//
// The signature is a detached Ed25519 signature (the 64 raw bytes in a file
// beside the setup, "<setup>.sig") checked against the public key in the
// program folder's "update.pub" (PEM, as "openssl pkey -pubout" writes it).
#include <QString>

#include <cstddef>

namespace kelvoro::os {

// True when signatureFile holds a valid Ed25519 signature of data[0..size)
// by the key in keyFile. Otherwise false with the reason in why.
bool VerifySetupSignature(const unsigned char* data, size_t size, const QString& signatureFile,
                          const QString& keyFile, QString* why);

} // namespace kelvoro::os
