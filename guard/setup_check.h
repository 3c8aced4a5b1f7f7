#pragma once
// SealedFile: the downloaded setup is run with administrator rights only when
// it carries a valid signature (os::VerifySetupSignature), and only the very
// bytes that were checked are run.
//
// The setup is copied into a sealed memory file: once sealed nobody, its
// owner included, can change it, so no one can swap the file between the
// check and the start. It is started through its /proc path.
//
// The signature is a detached Ed25519 signature (the 64 raw bytes in a file
// beside the setup, "<setup>.sig") checked against the public key in the
// program folder's "update.pub" (PEM, as "openssl pkey -pubout" writes it).
#include <sys/types.h>

#include <string>

namespace kelvoro::guard {

class SealedFile {
public:
    SealedFile() = default;
    ~SealedFile();
    SealedFile(const SealedFile&) = delete;
    SealedFile& operator=(const SealedFile&) = delete;

    // Copies the file into a sealed memory file. 0 or a negative errno.
    int Load(const std::string& path);
    // The sealed bytes (mapped read-only); valid while this object lives.
    const unsigned char* Data() const { return data_; }
    size_t Size() const { return size_; }
    // A path that starts the sealed copy while this process lives.
    std::string ExecPath() const;

private:
    void Reset();

    int fd_ = -1;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace kelvoro::guard
