/*
 * Encrypts texts for storage and decrypts them again, under one key file per user. ProtectSecret
 * gets the key from GetKey, which reads the file or has CreateKey make one, and packs nonce,
 * ciphertext and tag into marked base64. UnprotectSecret takes that layout apart again, but it
 * creates no key and turns an ESecretError into a logged, empty result. Both sides must agree on
 * marker, sizes and additional data, or stored values can no longer be read. The mutex covers the
 * override of the key path and nothing else.
 */
#include "platform/os/secrets.h"

#include "platform/os/os_log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro {

namespace {

// UnprotectSecret strips sizeof kMarker - 1 = 9 characters, leaving out the terminating zero. With
// another text here, values already stored would be taken for plain secrets.
constexpr char kMarker[] = "{KVPROT1}";
constexpr int kKeySize = 32;
// Both sides cut the stored bytes at this size and the tag size, so changing either makes existing
// values undecryptable.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Binds the ciphertext to its use.
constexpr char kAad[] = "Kelvoro stored secret v1";

std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}

// Hands out a reference, so callers must hold Mutex() for as long as they use it. An empty path
// means no override.
QString& KeyPathOverride()
{
    static QString p;
    return p;
}

void Log(const QString& line) { qCWarning(os::lcOs).noquote() << line; }

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Reads the key; false when the file is missing. Raises when it exists but is
// unusable.
bool ReadKey(const QByteArray& path, QByteArray& key)
{
    // With O_NOFOLLOW a symbolic link at the key path fails to open with an error other than
    // ENOENT, so it raises instead of passing for a missing key.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw ESecretError(QStringLiteral("Cannot read the secret key file: %1").arg(ErrnoText(errno)).toStdString());
    }
    struct stat st {};
    // One byte more than a key, so that a longer file shows: 33 bytes read is not 32, and the file
    // is refused rather than cut short.
    char buf[kKeySize + 1];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0) {
        if ((st.st_mode & 077) != 0) {
            // Readable by others: take it back to owner-only before use.
            ::fchmod(fd, 0600);
            Log(QStringLiteral("The secret key file was readable by other users; its permissions were set to 0600."));
        }
        n = ::read(fd, buf, sizeof buf);
    }
    ::close(fd);
    // A file of the wrong size counts as missing, not as an error; this is what lets GetKey and
    // CreateKey replace a damaged one.
    if (n != kKeySize)
        return false;
    key = QByteArray(buf, kKeySize);
    return true;
}

// Creates a new key file; when another process created one meanwhile, that
// one is used.
QByteArray CreateKey(const QByteArray& path)
{
    QByteArray key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
        throw ESecretError("No random data for a new secret key");
    const int slash = path.lastIndexOf('/');
    // A path without a slash, or directly under the root, has no folder to create or restrict.
    if (slash > 0) {
        const QString folder = QFile::decodeName(path.left(slash));
        if (!QDir().mkpath(folder))
            throw ESecretError(QStringLiteral("Cannot create the folder of the secret key file").toStdString());
        ::chmod(path.left(slash).constData(), 0700);
    }
    // The key is written under a second name and renamed into place, so the real path does not
    // show a half-written key. A leftover from an interrupted run has to go first, because O_EXCL
    // refuses an existing file.
    const QByteArray temp = path + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ESecretError(QStringLiteral("Cannot create the secret key file: %1").arg(ErrnoText(errno)).toStdString());
    // The fsync comes before the rename, so that the final name is not given to data that has yet
    // to reach the disk.
    const bool ok = ::write(fd, key.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        throw ESecretError("Cannot write the secret key file");
    }
    // A damaged key file (wrong size) is replaced; an existing good one wins.
    QByteArray existing;
    if (ReadKey(path, existing)) {
        ::unlink(temp.constData());
        return existing;
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int err = errno;
        ::unlink(temp.constData());
        throw ESecretError(QStringLiteral("Cannot create the secret key file: %1").arg(ErrnoText(err)).toStdString());
    }
    return key;
}

// Gives the key, or an empty array when there is none and create is false. Protecting passes true;
// unprotecting passes false, since a new key could not decrypt anything stored earlier.
QByteArray GetKey(bool create)
{
    const QByteArray path = QFile::encodeName(SecretKeyFilePath());
    QByteArray key;
    if (ReadKey(path, key))
        return key;
    if (!create)
        return {};
    // Tells a damaged file from a first run: ReadKey gave false for both, but only the damaged
    // file exists and deserves a log line.
    if (QFile::exists(QFile::decodeName(path)))
        Log(QStringLiteral("The secret key file was damaged and has been replaced; secrets stored under it read as empty."));
    return CreateKey(path);
}

} // namespace

QString SecretKeyFilePath()
{
    {
        std::lock_guard<std::mutex> lock(Mutex());
        if (!KeyPathOverride().isEmpty())
            return KeyPathOverride();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/Kelvoro/secret.key");
}

void SetSecretKeyFilePathForTesting(const QString& path)
{
    std::lock_guard<std::mutex> lock(Mutex());
    KeyPathOverride() = path;
}

// Looks at the prefix alone, not at whether the rest decodes. ProtectSecret does not ask this, so
// giving it a protected value wraps that value a second time.
bool IsProtectedSecret(const QString& stored) { return stored.startsWith(QLatin1String(kMarker)); }

QString ProtectSecret(const QString& plain)
{
    if (plain.isEmpty())
        return {};
    const QByteArray key = GetKey(true);
    const QByteArray data = plain.toUtf8();
    // Drawn anew for each call, because GCM must not see the same nonce twice under one key. The
    // same secret therefore gives a different text each time.
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, kNonceSize) != 1)
        throw ESecretError("No random data for protecting a secret");
    Ctx ctx(EVP_CIPHER_CTX_new());
    // A secret of 3 bytes takes 12 + 3 + 16 = 31 bytes here, which become 44 base64 characters, or
    // 53 with the marker.
    QByteArray out(kNonceSize + data.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(o, nonce, kNonceSize);
    int len = 0;
    int total = 0;
    // Each step runs only if the ones before it succeeded. The nonce length must be set before the
    // nonce is passed in, and the additional data, given with a null output, must come before the
    // text.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                 nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                                int(sizeof kAad - 1)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), o + kNonceSize, &len,
                                reinterpret_cast<const unsigned char*>(data.constData()), int(data.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), o + kNonceSize + total, &len) == 1;
    total += ok ? len : 0;
    // The tag exists only once EncryptFinal has run, and goes directly behind the ciphertext.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + kNonceSize + total) == 1;
    if (!ok)
        throw ESecretError("Protecting a secret failed");
    return QLatin1String(kMarker) + QString::fromLatin1(out.toBase64());
}

QString UnprotectSecret(const QString& stored)
{
    if (!IsProtectedSecret(stored))
        return stored;
    const QByteArray raw = QByteArray::fromBase64Encoding(stored.mid(int(sizeof kMarker - 1)).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors)
                               .decoded;
    QByteArray key;
    try {
        key = GetKey(false);
    } catch (const ESecretError& e) {
        Log(QStringLiteral("A stored secret could not be unprotected (%1); it reads as empty.")
                .arg(QString::fromUtf8(e.what())));
        return {};
    }
    // Anything under 12 + 16 = 28 bytes cannot hold a nonce and a tag; without this check
    // cipherLen could turn negative. Exactly 28 means an empty ciphertext.
    if (key.isEmpty() || raw.size() < kNonceSize + kTagSize) {
        Log(QStringLiteral("A stored secret could not be unprotected (no key, or the value is damaged); it reads as empty."));
        return {};
    }
    const auto* in = reinterpret_cast<const unsigned char*>(raw.constData());
    const int cipherLen = int(raw.size()) - kNonceSize - kTagSize;
    QByteArray plain(cipherLen, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                 in) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                                int(sizeof kAad - 1)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), p, &len, in + kNonceSize, cipherLen) == 1;
    total = len;
    // The expected tag has to be set before DecryptFinal, which does the comparison.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                                   const_cast<unsigned char*>(in + kNonceSize + cipherLen)) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), p + total, &len) == 1;
    if (!ok) {
        // DecryptUpdate has already written output before the tag is checked, so the unverified
        // bytes are wiped and not returned.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        Log(QStringLiteral("A stored secret could not be unprotected (another key, or the value is damaged); it reads as empty."));
        return {};
    }
    plain.resize(total + len);
    // The text is converted before the wipe below, which clears the decrypted bytes.
    const QString result = QString::fromUtf8(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    return result;
}

} // namespace kelvoro
