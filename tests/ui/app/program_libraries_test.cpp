// The shared libraries the program needs at its start: FFmpeg's container
// and decoder libraries, with the hundred or so they bring, wait for the
// first file or stream opened, so that a program started again reaches its
// source without loading them.
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <QProcess>

TEST(ProgramLibraries, FfmpegsDecodingLibrariesWaitForTheFirstFileOrStream)
{
    const QString exe = kelvoro::test::BuiltProgram("Kelvoro");
    ASSERT_FALSE(exe.isEmpty());
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {exe});
    ASSERT_TRUE(ldd.waitForFinished(60000));
    const QString needed = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(needed.contains(QLatin1String("libQt6Core"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("libavformat"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("libavcodec"))) << needed.toStdString();
}
