// The reply rules of the update check and the names of a setup download.
#include "ui/update/setup_download.h"
#include "ui/update/update_check.h"
#include "ui/update/update_servers.h"

#include "platform/os/watchdog_socket.h"

#include <gtest/gtest.h>

using namespace kelvoro;
using Outcome = TUpdateOutcome;

namespace {

TEST(UpdateReply, SplitsAtEveryLineEndAndKeepsLinesAsReceived)
{
    const struct {
        const char* reply;
        const char* latest;
        const char* date;
    } cases[] = {
        {"3.2.1.0\r\n2024-05-01\r\nx", "3.2.1.0", "2024-05-01"},
        {"3.2.1.0\n2024-05-01\nx\n", "3.2.1.0", "2024-05-01"},      // LF only
        {"3.2.1.0\r2024-05-01\rx", "3.2.1.0", "2024-05-01"},        // CR only
        {"3.2.1.0\r\n2024-05-01\n\rmore\r\nlines", "3.2.1.0", "2024-05-01"},
        {"3.2.1.0\n2024-05-01\n", "n/a", ""},                      // two lines: no answer
        {"3.2.1.0\n2024-05-01", "n/a", ""},
        {"3.2.1.0\n\n\n", "3.2.1.0", ""},                           // three lines, two of them empty
        {"HTTP error. Try again later.", "n/a", ""},
        {"", "n/a", ""},
        {" 3.2.1.0 \n 2024-05-01\nx", " 3.2.1.0 ", " 2024-05-01"},  // nothing trimmed
    };
    for (const auto& c : cases) {
        // A reply without an answer gives "n/a" and an empty date, even where its first line was a
        // good version, so a caller never sees half an answer.
        const TUpdateReply r = ParseUpdateReply(QString::fromUtf8(c.reply));
        EXPECT_EQ(r.LatestVer.toStdString(), c.latest) << c.reply;
        EXPECT_EQ(r.LatestDate.toStdString(), c.date) << c.reply;
    }
}

TEST(UpdateReply, OutcomeOfAResult)
{
    const struct {
        const char* installed;
        const char* latest;
        const char* date;
        Outcome outcome;
        // This rule compares the versions and ignores the date. An offer dated "2024-13-01" is
        // therefore an Error for the window and still true here.
        bool menuItem; // the silent check's rule
    } cases[] = {
        {"3.2.0.5", "3.2.1.0", "2024-05-01", Outcome::NewVersion, true},
        {"3.2.0.5", "3.2.1.0", "2024-05-01 14:30", Outcome::NewVersion, true},
        {"3.2.0.5", "3.2.1.0", "2024-05-01 14:30:59", Outcome::NewVersion, true},
        {"3.2.9.0", "3.2.10.0", "2024-05-01", Outcome::NewVersion, true},   // numbers, not text
        {"3.10.10.0", "3.10.10.1", "2024-05-01", Outcome::NewVersion, true}, // nine characters is fine
        {"3.2.1.0", "3.2.1.0", "2024-05-01", Outcome::Latest, false},
        {"3.2.10.0", "3.2.9.0", "2024-05-01", Outcome::Latest, false},      // older
        {"3.2.1.0", "3.2.0.9", "not a date", Outcome::Latest, false},       // the date only matters for an offer
        {"3.2.0.5", "3.2.1.0", "01.05.2024", Outcome::Error, true},         // date in another format
        {"3.2.0.5", "3.2.1.0", "2024-13-01", Outcome::Error, true},
        {"3.2.0.5", "3.2.1.0", "", Outcome::Error, true},
        {"3.2.0.5", "3.2.1", "2024-05-01", Outcome::Error, false},          // three parts
        {"3.2.0.5", "3.2.1.0.1", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "n/a", "", Outcome::Error, false},
        {"3.2.0.5", "", "", Outcome::Error, false},
        {"3.2.0.5", "3.2.x.0", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "<b>9.9.9.9</b>", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "3.2.1.0 ", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "3.2.-1.0", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "3.2.+1.0", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "3.2..0", "2024-05-01", Outcome::Error, false},
        {"3.2.0.5", "3.2.99999999999.0", "2024-05-01", Outcome::Error, false}, // does not fit
        {"3.2.0.5", "3.2.\xd9\xa3.0", "2024-05-01", Outcome::Error, false},     // a digit of another script
    };
    for (const auto& c : cases) {
        // The three texts fill the result in the order installed, latest, date. All are QStrings,
        // so swapped arguments would compile and turn an offer into "latest".
        const TUpdateCheckResult r{QString::fromUtf8(c.installed), QString::fromUtf8(c.latest),
                                   QString::fromUtf8(c.date)};
        EXPECT_EQ(int(EvaluateUpdateCheck(r)), int(c.outcome)) << c.installed << " " << c.latest << " " << c.date;
        EXPECT_EQ(IsNewerVersionAvailable(r), c.menuItem) << c.installed << " " << c.latest;
    }
}

// The download writes the setup and the guard later looks for it under constants of its own, so
// the names built here must match those constants or a reinstall would not find its file.
TEST(SetupNames, FollowTheProductTableAndMeetTheGuardsNames)
{
    TProductNames kv;
    ASSERT_TRUE(LookupProduct(QStringLiteral("kv"), &kv));
    EXPECT_EQ(kv.SetupStem, QStringLiteral("Kelvoro"));
    EXPECT_EQ(kv.GuardStem, QString::fromLatin1(os::kGuardProgramName));
    TProductNames pm;
    ASSERT_TRUE(LookupProduct(QStringLiteral("pm"), &pm));
    EXPECT_EQ(pm.SetupStem, QStringLiteral("Pelomar"));
    // A null target is allowed: the call then just tells whether the code is known.
    EXPECT_TRUE(LookupProduct(QStringLiteral("ts"), nullptr));
    // The code must match exactly. Neither case nor a trailing space is forgiven.
    for (const char* bad : {"", "KV", "kv ", "xx"})
        EXPECT_FALSE(LookupProduct(QString::fromLatin1(bad), nullptr)) << bad;

    TUpdateServers servers;
    servers.DownloadBase = QStringLiteral("https://dl.example/");
    // Folder and file name are joined as they are, so the data folder has to end with a slash. The
    // space in it shows that the path is not escaped.
    const TSetupPaths p = SetupPathsFor(kv, QStringLiteral("/data dir/"), servers);
    EXPECT_EQ(p.DownloadUrl, QStringLiteral("https://dl.example/Kelvoro_setup_64"));
    // The signature's address is the setup's with ".sig" appended, and the "_64" stays in both.
    EXPECT_EQ(p.SignatureUrl, QStringLiteral("https://dl.example/Kelvoro_setup_64.sig"));
    // Where the guard's reinstall mode looks for the setup and its signature.
    EXPECT_EQ(p.SetupFile, QStringLiteral("/data dir/") + QString::fromLatin1(os::kSetupRelativePath));
    EXPECT_EQ(p.SignatureFile, p.SetupFile + QString::fromLatin1(os::kSetupSignatureSuffix));
}

TEST(UpdateServers, BuiltInAddressesAreTheEndpointsPaths)
{
    // The host names are left open here. What counts is the scheme and the parts of the addresses
    // that other code builds on.
    const TUpdateServers s = BuiltInUpdateServers();
    EXPECT_TRUE(s.CheckUrl.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(s.CheckUrl.endsWith(QStringLiteral("/script/checkupdate3.php")));
    EXPECT_TRUE(s.DownloadBase.startsWith(QStringLiteral("https://")));
    // File names are appended to this base without a separator, so the slash at its end is needed.
    EXPECT_TRUE(s.DownloadBase.endsWith(QStringLiteral("/")));
    EXPECT_EQ(s.NewsUrl, s.WebSite + QStringLiteral("enu/newsarchive.htm"));
    // The name is shown to the user in button and message texts, so it carries no scheme and no
    // path.
    EXPECT_FALSE(s.WebSiteName().contains(QStringLiteral("/")));
}

} // namespace
