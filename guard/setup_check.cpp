#include "guard/setup_check.h"

#include "platform/os/file_io.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace kelvoro::guard {

namespace {

constexpr size_t kEd25519SignatureSize = 64;

void SetWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

} // namespace

SealedFile::~SealedFile()
{
    Reset();
}

void SealedFile::Reset()
{
    if (data_ && size_ > 0)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int SealedFile::Load(const std::string& path)
{
    Reset();
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -errno;
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return -EINVAL;  // only a plain file is a setup
    }
    // Newer kernels want to be told that the memory file may be executed.
    int mem = ::memfd_create("Kelvoro_setup", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (mem < 0 && errno == EINVAL)
        mem = ::memfd_create("Kelvoro_setup", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mem < 0) {
        const int err = errno;
        ::close(in);
        return -err;
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (!os::WriteAll(mem, buf, size_t(n))) {
            err = errno;
            break;
        }
    }
    ::close(in);
    if (err == 0 && (::fchmod(mem, 0500) != 0
                     || ::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0))
        err = errno;
    // A file still open for writing cannot be started: keep a read-only
    // descriptor of the sealed copy only.
    int ro = -1;
    if (err == 0) {
        ro = ::open(("/proc/self/fd/" + std::to_string(mem)).c_str(), O_RDONLY | O_CLOEXEC);
        if (ro < 0)
            err = errno;
    }
    ::close(mem);
    if (err != 0)
        return -err;
    fd_ = ro;
    struct stat ms{};
    if (::fstat(fd_, &ms) != 0) {
        err = errno;
        Reset();
        return -err;
    }
    size_ = size_t(ms.st_size);
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) {
            err = errno;
            Reset();
            return -err;
        }
        data_ = static_cast<unsigned char*>(p);
    }
    return 0;
}

std::string SealedFile::ExecPath() const
{
    if (fd_ < 0)
        return {};
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

bool VerifySetupSignature(const unsigned char* data, size_t size, const QString& signatureFile,
                          const QString& keyFile, QString* why)
{
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        SetWhy(why, QStringLiteral("The update key \"%1\" cannot be read.").arg(keyFile));
        return false;
    }
    const QByteArray pem = keyIn.read(64 * 1024);
    QFile sigIn(signatureFile);
    if (!sigIn.open(QIODevice::ReadOnly)) {
        SetWhy(why, QStringLiteral("The setup's signature \"%1\" cannot be read.").arg(signatureFile));
        return false;
    }
    const QByteArray signature = sigIn.read(kEd25519SignatureSize + 1);
    if (size_t(signature.size()) != kEd25519SignatureSize) {
        SetWhy(why, QStringLiteral("The setup's signature \"%1\" is not an Ed25519 signature.").arg(signatureFile));
        return false;
    }

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        SetWhy(why, QStringLiteral("The update key \"%1\" is not an Ed25519 public key.").arg(keyFile));
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    static const unsigned char empty = 0;
    const bool valid = md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1
                       && EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                           size_t(signature.size()), size ? data : &empty, size)
                              == 1;
    if (!valid)
        SetWhy(why, QStringLiteral("The setup's signature does not match the setup."));
    return valid;
}

} // namespace kelvoro::guard
