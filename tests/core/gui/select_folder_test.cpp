/*
 * Runs the modal folder dialog without a user. A zero-delay timer is queued before each
 * SelectFolder call. It fires once the dialog's event loop runs, waits up to five seconds for a
 * visible QFileDialog, then rejects or accepts it, which lets the blocked call return.
 */
#include "core/gui/select_folder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

namespace {

QFileDialog* OpenFileDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

TEST(SelectFolder, KeepsTheValueOnCancelAndTakesThePick)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto P = [&](const QString& rel) { return dir.path() + QLatin1Char('/') + rel; };
    QString folder = dir.path();
    QTimer::singleShot(0, [] {
        WaitUntil([] { return OpenFileDialog() != nullptr; }, std::chrono::seconds(5));
        if (QFileDialog* d = OpenFileDialog())
            d->reject();
    });
    EXPECT_FALSE(SelectFolder(folder));
    EXPECT_EQ(folder, dir.path());

    QDir().mkpath(P(QStringLiteral("picked")));
    const QString picked = P(QStringLiteral("picked"));
    QTimer::singleShot(0, [picked] {
        WaitUntil([] { return OpenFileDialog() != nullptr; }, std::chrono::seconds(5));
        if (QFileDialog* d = OpenFileDialog()) {
            d->setDirectory(picked);
            d->selectFile(picked);
            // accept() is protected in QFileDialog but public in QDialog, so the call goes through
            // the base class and still reaches the override.
            static_cast<QDialog*>(d)->accept();
        }
    });
    EXPECT_TRUE(SelectFolder(folder));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(folder).canonicalPath(), QDir(picked).canonicalPath());
}

} // namespace
