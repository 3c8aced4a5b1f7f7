// The update check and the setup download against a local HTTPS server with
// a test CA (tests/ui/update/update_test_server.py), with setups made and
// signed by scripts/make-setup.
#include "tests/support/test_support.h"
#include "tests/ui/update/update_test_support.h"

#include "core/base/message_box.h"
#include "core/net/http_client.h"
#include "core/settings/data_folders.h"
#include "ui/update/setup_download.h"
#include "ui/update/update_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

using namespace kelvoro;
using namespace std::chrono_literals;

namespace {

// 3 MiB, that is 3145728 bytes. The size matters twice: the setup must not fit on the 1 MiB file
// system of the full-disk test, and a cancelled transfer must end well below it.
constexpr qint64 kSetupPayloadBytes = 3 * 1024 * 1024;

// Drives the check thread and the setup download directly, without their windows. RunCheck and
// Paths wrap the two; both rely on the folders and the key that SetUp prepares, and the server is
// started once for the suite.
class UpdateE2E : public test::UpdateServerTest {
protected:
    static void SetUpTestSuite()
    {
        // "garbage" has the three lines an answer needs, so it passes the parser and is turned
        // down only when the version is evaluated.
        StartServer({{"newer", "99.0.0.0\r\n2030-01-01\r\nnotes"},
                     {"garbage", "\x01<b>9.9</b>\x7f\nyesterday\nx\n"}},
                    {{"Kelvoro", test::Noise(kSetupPayloadBytes, 42)}});
    }

    void SetUp() override
    {
        UpdateServerTest::SetUp();
        ASSERT_TRUE(program_.isValid() && data_.isValid());
        ASSERT_TRUE(QFile::copy(Fx->PublicKey(), program_.filePath("update.pub")));
        InitProgramFolder(program_.path());
    }

    // Later tests in the same process would otherwise keep the local addresses.
    void TearDown() override { SetUpdateServers(BuiltInUpdateServers()); }

    // Runs one update check to its end; the result it left behind.
    TUpdateCheckResult RunCheck(const TUpdateServers& servers, bool silent)
    {
        SetUpdateServers(servers);
        // The counter is shared with the callback because a check that outlasts the wait below
        // would still call it after this function has returned. It is atomic so that it may be
        // counted up from any thread.
        auto done = std::make_shared<std::atomic<int>>(0);
        auto* thread = new TCheckLatestThrd(QStringLiteral("kv"), silent, [done](TCheckLatestThrd* sender) {
            EXPECT_NE(sender, nullptr);
            ++*done;
        });
        thread->Start();
        EXPECT_TRUE(test::WaitUntil([&] { return *done > 0; }, 20s));
        // A box is queued with the outcome: it is shown by the next pass of
        // the event loop, which this runs whatever the wait below does.
        QCoreApplication::processEvents();
        // A pause in which a second call of the callback would show up, so that the count of
        // exactly 1 means something.
        test::WaitUntil([] { return false; }, 50ms);
        EXPECT_EQ(done->load(), 1);
        // The check leaves its result in a global place, so this is the outcome of the check that
        // finished last. Run one at a time, that is the one started above.
        return GetUpdateCheckResult();
    }

    TSetupPaths Paths(const TUpdateServers& servers) const
    {
        TProductNames kv;
        LookupProduct(QStringLiteral("kv"), &kv);
        return SetupPathsFor(kv, data_.path() + QLatin1Char('/'), servers);
    }

    QMainWindow main_; // the callbacks of a check only run while there is a main window
    QTemporaryDir program_;
    QTemporaryDir data_;
};

// The server keeps the last form it was sent, which lets the test check both directions: what was
// posted and what was made of the reply.
TEST_F(UpdateE2E, TheCheckPostsTheSoftwareAndTheVersionAndReadsTheReply)
{
    test::ScriptedBoxes boxes;
    const TUpdateCheckResult r = RunCheck(Fx->Servers(QStringLiteral("newer")), true);
    EXPECT_EQ(r.LatestVer, QStringLiteral("99.0.0.0"));
    EXPECT_EQ(r.LatestDate, QStringLiteral("2030-01-01"));
    EXPECT_EQ(r.InstalledVer, QStringLiteral(KELVORO_VERSION_STRING));
    EXPECT_TRUE(IsNewerVersionAvailable(r));
    EXPECT_EQ(EvaluateUpdateCheck(r), TUpdateOutcome::NewVersion);

    auto client = CreateHTTPClient();
    // Without the test CA this client would refuse the server's certificate.
    client->ExtraCAFile = Fx->CAFile();
    const QJsonObject form =
        QJsonDocument::fromJson(client->Get(Fx->Server().Url("https", "/last-form")).Body).object();
    EXPECT_EQ(form["method"].toString(), "POST");
    EXPECT_EQ(form["content_type"].toString(), "multipart/form-data");
    const QJsonArray fields = form["fields"].toArray();
    ASSERT_EQ(fields.size(), 2) << QJsonDocument(form).toJson().toStdString();
    // The fields are compared by position, so the product code has to be sent before the version.
    EXPECT_EQ(fields[0].toArray(), (QJsonArray{"p", "kv"}));
    EXPECT_EQ(fields[1].toArray(), (QJsonArray{"v", QStringLiteral(KELVORO_VERSION_STRING)}));
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(UpdateE2E, AFailedCheckEndsAsNoAnswerWithItsReason)
{
    // The address becomes the value of a query parameter, so its colon and slashes are
    // percent-encoded.
    const QString toHttp = QString::fromLatin1(
        QUrl::toPercentEncoding(Fx->Server().Url("http", "/check/newer")));
    constexpr int kPatient = test::UpdateServerFixture::kPatientTimeoutMs;
    constexpr int kShort = test::UpdateServerFixture::kShortTimeoutMs;
    // The trickle outlasts twice its time-out (the whole check's limit) while
    // each byte comes well within it.
    constexpr int kTrickle = 3000;
    // The rows with a box are transfers that failed. Those without one were delivered in full but
    // hold no usable answer, which is reported by the outcome alone. For the trickle, 200 bytes
    // with 200 ms between them would take about 40 s, so the limit of 2 × 3000 = 6000 ms ends it
    // although no single gap comes near 3000 ms.
    const struct {
        const char* name;
        QString path;
        const char* latest;
        const char* box; // in the error box of a check that is not silent; nullptr: no box
        int timeoutMs;
    } cases[] = {
        {"server error", "/status/500", "n/a", "HTTP error 500", kPatient},
        {"server that never answers", "/stall", "n/a", "timed out", kShort},
        {"reply of megabytes", "/big?size=3000000", "n/a", "larger than 65536 bytes", kPatient},
        {"reply that trickles in", "/trickle?size=200&ms=200", "n/a", "not finished within 6000 ms", kTrickle},
        {"redirect from https to http", "/to?url=" + toHttp, "n/a", "Redirect from https to http refused", kPatient},
        {"two lines only", "/hello", "n/a", nullptr, kPatient},
        {"a version of garbage", "/check/garbage", "\x01<b>9.9</b>\x7f", nullptr, kPatient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure runs in both modes: the result has to be the same, and a silent check must
        // not show a box for it.
        for (const bool silent : {false, true}) {
            // New for each run, so that a box of the run before is not counted.
            test::ScriptedBoxes boxes;
            TUpdateServers servers = Fx->Servers(QString());
            // Servers() builds an address for a named reply. It is replaced here because most of
            // these paths lie outside "/check/".
            servers.CheckUrl = Fx->Server().Url("https", c.path);
            servers.TimeoutMs = c.timeoutMs;
            const TUpdateCheckResult r = RunCheck(servers, silent);
            EXPECT_EQ(r.LatestVer.toStdString(), c.latest);
            EXPECT_EQ(EvaluateUpdateCheck(r), TUpdateOutcome::Error);
            EXPECT_FALSE(IsNewerVersionAvailable(r));
            const auto shown = boxes.Shown();
            if (!c.box || silent) {
                EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0].text.toStdString());
                continue;
            }
            // Stops before the list is indexed if no box came.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_TRUE(shown[0].text.startsWith("An error occurred: ")) << shown[0].text.toStdString();
            EXPECT_TRUE(shown[0].text.contains(c.box)) << shown[0].text.toStdString();
            EXPECT_EQ(shown[0].caption, "Error");
            EXPECT_EQ(shown[0].flags, MB_ICONERROR);
        }
    }
}

// Run downloads the setup and its signature and checks them with the given key. The rows break one
// of these steps at a time, and after a failure neither file may be left.
TEST_F(UpdateE2E, OnlyASetupWithAValidSignatureIsKept)
{
    const QByteArray original = test::ReadFileBytes(Fx->FilesPath("Kelvoro_setup_64"));
    // The served setup must be of a real size, more than 1572864 bytes, or the rows that cut it
    // short would prove little.
    ASSERT_GT(original.size(), kSetupPayloadBytes / 2);
    // Right is the key that signed the setups, Other is a well-formed key that did not, and
    // Missing names a file that is never created.
    enum Key { Right, Missing, Other };
    const struct {
        const char* name;
        const char* base;
        Key key;
        TDownloadResult::TStatus status;
        const char* error;
    } cases[] = {
        {"signed setup", "/files/", Right, TDownloadResult::Done, ""},
        {"redirect from https to http", "/to-http/", Right, TDownloadResult::Failed, "Redirect from https to http refused"},
        {"setup cut short by a smaller Content-Length", "/truncated/", Right, TDownloadResult::Failed,
         "The setup's signature does not match the setup."},
        {"server that announces more than it sends", "/short/", Right, TDownloadResult::Failed, "Connection failed"},
        {"missing setup", "/nothing/", Right, TDownloadResult::Failed, "HTTP error 404"},
        {"stalled server", "/stall/", Right, TDownloadResult::Failed, "timed out"},
        {"no update key", "/files/", Missing, TDownloadResult::Failed, "none.pub\" cannot be read"},
        {"signed with another key", "/files/", Other, TDownloadResult::Failed,
         "The setup's signature does not match the setup."},
    };
    const QString key = program_.filePath("update.pub");
    const QString otherKey = program_.filePath("other.pub");
    // Makes a second key pair. Its public half must exist before the loop, or the row for another
    // key would fail for a key that cannot be read.
    ASSERT_TRUE(test::MakeSetup({"--new-key", program_.filePath("other.key"), otherKey}, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdateServers servers = Fx->Servers(QString(), QString::fromLatin1(c.base));
        // Compared as string_view because == on two char pointers would compare addresses, not
        // text.
        if (std::string_view(c.base) == "/stall/") // waits for its time-out: a short one
            servers.TimeoutMs = test::UpdateServerFixture::kShortTimeoutMs;
        const TSetupPaths paths = Paths(servers);
        // A setup of an earlier download is replaced whatever happens.
        ASSERT_TRUE(QDir().mkpath(data_.filePath("Temp")));
        ASSERT_TRUE(test::WriteFileBytes(paths.SetupFile, "old setup"));
        std::vector<std::pair<qint64, qint64>> progress;
        TSetupDownload download;
        const QString keyFile = c.key == Right ? key : c.key == Other ? otherKey : program_.filePath("none.pub");
        // Run works on the calling thread and returns when all is over, so the progress list can
        // be read afterwards without a lock.
        const TDownloadResult r = download.Run(paths, DownloadUserAgent("kv"), keyFile, servers,
                                               [&](qint64 got, qint64 total) { progress.emplace_back(got, total); });
        EXPECT_EQ(r.Status, c.status) << r.Error.toStdString();
        EXPECT_TRUE(r.Error.contains(QString::fromUtf8(c.error))) << r.Error.toStdString();
        if (c.status == TDownloadResult::Done) {
            EXPECT_EQ(test::ReadFileBytes(paths.SetupFile), original);
            // An empty text means that the signature matches; otherwise the text is the reason.
            EXPECT_TRUE(CheckSetupSignature(paths.SetupFile, paths.SignatureFile, key).isEmpty());
            ASSERT_FALSE(progress.empty());
            // The last report has to say that everything arrived, with received and total both
            // equal to the file's size.
            EXPECT_EQ(progress.back(), std::make_pair(qint64(original.size()), qint64(original.size())));
            // Starts at 1 because each report is compared with the one before. Two reports may
            // carry the same count, but it must never go back.
            for (size_t i = 1; i < progress.size(); ++i)
                EXPECT_LE(progress[i - 1].first, progress[i].first);
        } else {
            EXPECT_FALSE(QFile::exists(paths.SetupFile)) << "no partial or unchecked setup is left";
            EXPECT_FALSE(QFile::exists(paths.SignatureFile));
        }
    }
}

// Run blocks its thread, so it gets a worker here while the test's own thread cancels it from
// outside.
TEST_F(UpdateE2E, CancelStopsTheTransferAndRemovesThePartialSetup)
{
    const TUpdateServers servers = Fx->Servers(QString(), QStringLiteral("/slow/"));
    const TSetupPaths paths = Paths(servers);
    TSetupDownload download;
    // Written by the progress callback on the worker's thread and read on this one, hence atomic.
    // The result r is a plain variable because it is read only after join().
    std::atomic<qint64> received{0};
    std::atomic<bool> partOnDisk{false};
    TDownloadResult r;
    std::thread worker([&] {
        r = download.Run(paths, DownloadUserAgent("kv"), program_.filePath("update.pub"), servers,
                         [&](qint64 got, qint64) {
                             received = got;
                             // Looks at the file during the transfer. Without this the check for
                             // its removal would also pass if nothing had ever been written.
                             if (QFile(paths.SetupFile).size() > 0)
                                 partOnDisk = true;
                         });
    });
    // Cancels only after the first bytes, so that a running transfer is stopped and not one that
    // has yet to begin.
    ASSERT_TRUE(test::WaitUntil([&] { return received.load() > 0; }, 10s));
    const auto cancelledAt = std::chrono::steady_clock::now();
    download.Cancel();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 3s) << "the transfer stops at once";
    EXPECT_EQ(r.Status, TDownloadResult::Cancelled) << r.Error.toStdString();
    // Fewer bytes than the payload means that the transfer was cut off and did not just finish in
    // time.
    EXPECT_LT(received.load(), kSetupPayloadBytes);
    EXPECT_TRUE(partOnDisk.load());
    EXPECT_FALSE(QFile::exists(paths.SetupFile));
    EXPECT_FALSE(QFile::exists(paths.SignatureFile));
}

// A small file system mounted for one test (needs the right to mount).
class ScopedTmpfs {
public:
    // The path is kept in the file system's 8-bit encoding because the mount calls take plain C
    // strings.
    explicit ScopedTmpfs(const QString& dir, const char* options) : path_(QFile::encodeName(dir))
    {
        // A refusal is remembered and not reported, so that the test can skip on a machine without
        // the right to mount.
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    }
    ~ScopedTmpfs()
    {
        // Undone only if the mount worked. MNT_DETACH takes the file system out of the tree at
        // once, even if something still has a file open on it.
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    bool MakeReadOnly()
    {
        // A remount ignores source and type, hence the null pointers, but it sets the flags anew,
        // so nosuid and nodev are repeated to stay in force.
        return ::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
               == 0;
    }

private:
    QByteArray path_;
    bool mounted_ = false;
};

// The mounted file system serves as the data folder, so the errors come from the kernel and not
// from a simulation.
TEST_F(UpdateE2E, AFullDiskOrAFolderThatCannotBeWrittenLeavesNoSetup)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only data folder" : "full disk");
        QTemporaryDir mountPoint;
        // Declared after mountPoint and so destroyed before it: the file system is unmounted
        // first, and the temporary folder can then be removed.
        ScopedTmpfs fs(mountPoint.path(), "size=1m,mode=0700");
        if (!fs.Mounted())
            GTEST_SKIP() << "this machine does not allow mounting a small file system";
        if (readOnly) {
            // Done after the mount and before the download, which then cannot even create its Temp
            // folder.
            ASSERT_TRUE(fs.MakeReadOnly());
        }
        const TUpdateServers servers = Fx->Servers(QString());
        TProductNames kv;
        LookupProduct(QStringLiteral("kv"), &kv);
        const TSetupPaths paths = SetupPathsFor(kv, mountPoint.path() + QLatin1Char('/'), servers);
        TSetupDownload download;
        const TDownloadResult r =
            download.Run(paths, DownloadUserAgent("kv"), program_.filePath("update.pub"), servers, {});
        EXPECT_EQ(r.Status, TDownloadResult::Failed);
        // The setup is larger than 1.5 MiB and the file system holds 1 MiB, so writing must run
        // out of space part way. Both expected texts are the system's own error messages, which
        // have to reach the user's error unchanged.
        EXPECT_TRUE(r.Error.contains(readOnly ? "Read-only file system" : "No space left on device"))
            << r.Error.toStdString();
        // On the full disk this means that the part already written was deleted again.
        EXPECT_FALSE(QFile::exists(paths.SetupFile));
    }
}

} // namespace
