#pragma once
// The product table, the names of a setup download and TSetupDownload, the
// transfer of a setup and its signature into the data folder's "Temp" folder.
//
// A setup is only kept when it carries a valid signature: the detached
// Ed25519 signature "<setup>.sig" is fetched beside it and checked against the
// program folder's update key before the download counts as done. The guard
// checks it once more on a sealed copy just before it runs the setup.
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace kelvoro {

class THTTPClient;
struct TUpdateServers;

// The software index of this program in the update check and the product table.
inline constexpr const char* kKelvoroSoftware = "kv";

// One row of the product table: the setup's and the guard's file stems.
struct TProductNames {
    QString SetupStem; // "Kelvoro"
    QString GuardStem; // "Kelvoro_guard"
};
// The row of a software index ("pm", "kv", "ts"); false for any other index.
bool LookupProduct(const QString& software, TProductNames* names);

// The user agent of the setup download: "Pelomar/player." and the software
// index, the one the download server knows for every product of the table.
QString DownloadUserAgent(const QString& software);

struct TSetupPaths {
    QString DownloadUrl;   // DownloadBase + "<stem>_setup_64"
    QString SignatureUrl;  // DownloadUrl + ".sig"
    QString SetupFile;     // the data folder + "Temp/<stem>_setup"
    QString SignatureFile; // SetupFile + ".sig"
};
// The names for a software index of the table and the data folder.
TSetupPaths SetupPathsFor(const TProductNames& product, const QString& usrDir, const TUpdateServers& servers);

// "" when signatureFile holds a valid signature of setupFile by the key in
// keyFile; otherwise why not, in words.
QString CheckSetupSignature(const QString& setupFile, const QString& signatureFile, const QString& keyFile);

// The largest signature file accepted.
inline constexpr qint64 kMaxSignatureBytes = 1024;
// The largest setup accepted.
inline constexpr qint64 kMaxSetupBytes = qint64(16) << 30;
// The longest a setup's transfer may take. The window shows its progress
// and the user may cancel it before; a transfer in which nothing moves
// fails after the time-out of TUpdateServers.
inline constexpr int kMaxSetupTransferMs = 4 * 60 * 60 * 1000;

struct TDownloadResult {
    enum TStatus { Done, Failed, Cancelled };
    TStatus Status = Failed;
    QString Error; // for Failed: what went wrong, in words
};

// One download of a setup, shared by the download window (which cancels it)
// and the download thread (which runs it).
class TSetupDownload {
public:
    // Called on the download thread with the bytes received and the total
    // announced (-1 when the server announced none).
    using TProgress = std::function<void(qint64 received, qint64 total)>;

    // Any thread (the download thread). Replaces any earlier setup and
    // signature, fetches both (requests carry userAgent) and checks the
    // signature with keyFile. Whatever does not end as Done leaves neither
    // file behind.
    TDownloadResult Run(const TSetupPaths& paths, const QString& userAgent, const QString& keyFile,
                        const TUpdateServers& servers, const TProgress& progress);

    // Any thread. Stops the transfer; Run then ends as Cancelled.
    void Cancel();
    bool Cancelled() const { return FCancelled.load(); }

private:
    void Download(THTTPClient& client, const QString& url, const QString& file, qint64 maxBytes, int maxMs,
                  const TProgress& progress);

    std::mutex FLock; // guards FClient
    THTTPClient* FClient = nullptr;
    std::atomic<bool> FCancelled{false};
};

} // namespace kelvoro
