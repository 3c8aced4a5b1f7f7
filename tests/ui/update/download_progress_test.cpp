// The download window's progress: its text in the user's locale and its bar,
// also for setups larger than 2 GiB.
#include "ui/update/download_update_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

using namespace kelvoro;

namespace {

// Changes the process-wide default locale for one scope. The old one is saved before the new one
// is set and comes back in the destructor, so a failing check cannot leave a German locale to
// later tests.
class LocaleScope {
public:
    explicit LocaleScope(QLocale::Language language) : saved_(QLocale()) { QLocale::setDefault(QLocale(language)); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

TEST(DownloadProgress, TextInMegabytesWithTheUsersDecimalSeparator)
{
    const qint64 MB = 1048576;
    const struct {
        QLocale::Language language;
        qint64 received, total;
        const char* text;
    } cases[] = {
        {QLocale::English, 26214400, 52428800, "25.0 MB / 50.0 MB"},
        {QLocale::German, 26214400, 52428800, "25,0 MB / 50,0 MB"},
        {QLocale::English, 0, 52428800, "0.0 MB / 50.0 MB"},
        {QLocale::English, 5 * MB + MB / 20, -1, "5.0 MB"},           // no size announced
        {QLocale::English, 3 * 1024 * MB, 5 * 1024 * MB, "3072.0 MB / 5120.0 MB"}, // above 2 GiB, no grouping
    };
    // The case without a size is 5 MB plus 52428 bytes, about 5.04999 MB, so it must round down to
    // 5.0.
    for (const auto& c : cases) {
        LocaleScope locale(c.language);
        EXPECT_EQ(DownloadProgressText(c.received, c.total).toStdString(), c.text);
    }
}

TEST(DownloadProgress, TheBarFollowsSetupsOfAnySize)
{
    LocaleScope locale(QLocale::English);
    TDownloadUpdateFrm dialog;
    // Made as a 64-bit number, since 3 * GiB would overflow an int.
    const qint64 GiB = qint64(1) << 30;
    const struct {
        qint64 received, total;
        double fraction;
    } cases[] = {
        {26214400, 52428800, 0.5},
        {3 * GiB, 4 * GiB, 0.75},
        {GiB, 10 * GiB, 0.1},
        {10 * GiB, 10 * GiB, 1.0},
        {qint64(1) << 40, qint64(1) << 41, 0.5},
    };
    // QProgressBar counts in int, which cannot hold these byte counts, so only the ratio of value
    // to maximum is checked, not the scale the dialog picks. One dialog serves all cases, as
    // successive reports do.
    for (const auto& c : cases) {
        dialog.WMDownloadProgress(c.received, c.total);
        QProgressBar* bar = dialog.ProgressBar1;
        EXPECT_GT(bar->maximum(), 0) << c.total;
        EXPECT_NEAR(double(bar->value()) / bar->maximum(), c.fraction, 1e-6) << c.total;
        EXPECT_EQ(dialog.Label1->text(), DownloadProgressText(c.received, c.total));
    }
    // With a minimum of 0, a maximum of 0 is Qt's sign for a busy bar.
    dialog.WMDownloadProgress(1000, -1);
    EXPECT_EQ(dialog.ProgressBar1->maximum(), 0) << "a busy bar while the size is unknown";

    EXPECT_FALSE(dialog.btInstall->isEnabled());
    // Passing false is the good outcome here: it leads to the success text and enables Install.
    dialog.WMDownloadDone(false);
    EXPECT_TRUE(dialog.btInstall->isEnabled());
    EXPECT_TRUE(dialog.btInstall->isDefault());
    EXPECT_EQ(dialog.Label1->text(), "Downloaded successfully");
}

} // namespace
