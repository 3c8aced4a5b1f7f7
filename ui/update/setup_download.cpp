/*
 * Fetches a setup and its signature and keeps the pair only when the signature is valid. Run does
 * the work on the calling thread: it clears the old files, downloads both through one HTTP client
 * and checks them, and turns an exception from any of these steps into the returned result. Cancel
 * may come from another thread; it reaches the client through FClient, guarded by FLock, while
 * FCancelled keeps a request that came before the client was there. The signature check is a
 * separate function, so it can be repeated before the install.
 */
#include "ui/update/setup_download.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/net/http_client.h"
#include "platform/os/setup_signature.h"
#include "ui/update/update_servers.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelvoro {

namespace {

struct TProductRow {
    const char* Software;
    const char* SetupStem;
    const char* GuardStem;
};
// Indexes are compared exactly, including case: "kv" is found, "KV" is not.
constexpr TProductRow kProducts[] = {
    {"pm", "Pelomar", "Pelomar_guard"},
    {"kv", "Kelvoro", "Kelvoro_guard"},
    {"ts", "Tesmira", "Tesmira_guard"},
};

// Unwinds to the catch in Run. The text travels as UTF-8 in both directions, so file names with
// other letters survive.
[[noreturn]] void Fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

QString FileError(const QString& what, const QString& file, int err)
{
    return QStringLiteral("%1 \"%2\".\n%3").arg(what, file, SysErrorMessageText(err));
}

// Removes a file; a missing one is fine.
void RemoveFile(const QString& file)
{
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        Fail(FileError(QStringLiteral("Cannot remove the file"), file, errno));
}

// A read-only view of a whole file.
class TMappedFile {
public:
    ~TMappedFile()
    {
        // Also cleans up after an Open that failed halfway, where the descriptor is open but
        // nothing is mapped. Open may be called once per object, as a second call would lose the
        // first descriptor.
        if (FData)
            ::munmap(FData, FSize);
        if (FFd >= 0)
            ::close(FFd);
    }
    // 0 or an errno.
    int Open(const QString& file)
    {
        FFd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0)
            return errno;
        struct stat st {};
        // Asks the open descriptor, not the name, so type and size belong to the very file that
        // gets mapped.
        if (::fstat(FFd, &st) != 0)
            return errno;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        FSize = size_t(st.st_size);
        // mmap refuses a length of 0, so an empty file opens successfully with Data() null and
        // Size() 0.
        if (FSize == 0)
            return 0;
        void* p = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, FFd, 0);
        if (p == MAP_FAILED)
            return errno;
        FData = p;
        return 0;
    }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(FData); }
    size_t Size() const { return FSize; }

private:
    int FFd = -1;
    void* FData = nullptr;
    size_t FSize = 0;
};

} // namespace

bool LookupProduct(const QString& software, TProductNames* names)
{
    for (const TProductRow& row : kProducts) {
        if (software == QLatin1String(row.Software)) {
            // Null is allowed for callers that only ask whether the index exists, as InstallUpdate
            // does.
            if (names)
                *names = {QString::fromLatin1(row.SetupStem), QString::fromLatin1(row.GuardStem)};
            return true;
        }
    }
    return false;
}

QString DownloadUserAgent(const QString& software)
{
    return QStringLiteral("Pelomar/player.") + software;
}

TSetupPaths SetupPathsFor(const TProductNames& product, const QString& usrDir, const TUpdateServers& servers)
{
    TSetupPaths p;
    // DownloadBase is joined without a separator, so it must end with its own. The local name
    // differs from the remote one: "kv" fetches "Kelvoro_setup_64" and stores it as
    // "Kelvoro_setup".
    p.DownloadUrl = servers.DownloadBase + product.SetupStem + QStringLiteral("_setup_64");
    p.SignatureUrl = p.DownloadUrl + QStringLiteral(".sig");
    p.SetupFile = JoinPath(usrDir, QStringLiteral("Temp"), product.SetupStem + QStringLiteral("_setup"));
    p.SignatureFile = p.SetupFile + QStringLiteral(".sig");
    return p;
}

QString CheckSetupSignature(const QString& setupFile, const QString& signatureFile, const QString& keyFile)
{
    TMappedFile setup;
    if (const int err = setup.Open(setupFile); err != 0)
        return FileError(QStringLiteral("Cannot read the setup"), setupFile, err);
    QString why;
    if (!os::VerifySetupSignature(setup.Data(), setup.Size(), signatureFile, keyFile, &why))
        return why;
    return {};
}

void TSetupDownload::Cancel()
{
    // The flag is set before the lock is taken. If Run has already published its client, it is
    // cancelled below; if not, Run finds the flag set right after publishing. With the order
    // reversed, a request could slip between the two.
    FCancelled.store(true);
    std::lock_guard<std::mutex> g(FLock);
    if (FClient)
        FClient->Cancel();
}

void TSetupDownload::Download(THTTPClient& client, const QString& url, const QString& file, qint64 maxBytes,
                              int maxMs, const TProgress& progress)
{
    // O_EXCL refuses an existing name, so the data only goes into a file created here; Run must
    // have removed the old one. Mode 0600 keeps it to the current user.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail(FileError(QStringLiteral("Cannot create the file"), file, errno));
    QFile out;
    // Unbuffered, so no data waits in QFile when fsync runs below. QFile owns the descriptor and
    // closes it on an exception too.
    out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    // Both transfers use the same client, so limits and callback are set anew for each.
    client.MaxBodySize = maxBytes;
    client.TotalTimeoutMs = maxMs;
    client.OnProgress = [&](qint64 received, qint64 total) {
        if (progress)
            progress(received, total);
        return true;
    };
    client.Get(url, out);
    // Written data that the disk cannot hold may only show up here.
    if (::fsync(fd) != 0)
        Fail(FileError(QStringLiteral("Cannot write the file"), file, errno));
}

TDownloadResult TSetupDownload::Run(const TSetupPaths& paths, const QString& userAgent, const QString& keyFile,
                                    const TUpdateServers& servers, const TProgress& progress)
{
    TDownloadResult result;
    auto client = CreateUpdateHTTPClient(servers);
    client->AllowCookies = false;
    client->UserAgent = userAgent;
    {
        std::lock_guard<std::mutex> g(FLock);
        FClient = client.get();
    }
    bool created = false;
    try {
        const QString folder = FolderPart(paths.SetupFile);
        if (!QDir().mkpath(folder)) {
            // Asked once more, for the reason.
            const int err = ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 ? EEXIST : errno;
            Fail(FileError(QStringLiteral("Cannot create the folder"), folder, err));
        }
        // Both names must be free, since Download only creates new files.
        RemoveFile(paths.SignatureFile);
        RemoveFile(paths.SetupFile);
        created = true;
        // Catches a Cancel that came before FClient was set.
        if (FCancelled.load())
            client->Cancel();
        Download(*client, paths.DownloadUrl, paths.SetupFile, kMaxSetupBytes, kMaxSetupTransferMs, progress);
        // The signature is tiny, so it gets a small size limit and a short time limit. It reports
        // no progress, which leaves the bar showing the setup's.
        Download(*client, paths.SignatureUrl, paths.SignatureFile, kMaxSignatureBytes, 2 * servers.TimeoutMs, {});
        const QString why = CheckSetupSignature(paths.SetupFile, paths.SignatureFile, keyFile);
        if (!why.isEmpty())
            Fail(QStringLiteral("The downloaded setup cannot be installed: %1").arg(why));
        result.Status = TDownloadResult::Done;
    } catch (const std::exception& e) {
        // A cancelled transfer surfaces as an exception like any other failure; the flag tells
        // them apart, so the user is not asked about a stop of their own.
        result.Status = FCancelled.load() ? TDownloadResult::Cancelled : TDownloadResult::Failed;
        result.Error = QString::fromUtf8(e.what());
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        // Cleared under the lock before the client is destroyed on return, so a late Cancel finds
        // null and not a dead object.
        FClient = nullptr;
    }
    if (result.Status != TDownloadResult::Done && created) {
        // No partial or unchecked setup is ever left where the guard looks.
        QFile::remove(paths.SetupFile);
        // Failures to remove are not reported; the result keeps the first cause.
        QFile::remove(paths.SignatureFile);
    }
    return result;
}

} // namespace kelvoro
