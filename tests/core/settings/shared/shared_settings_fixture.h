#pragma once
// A test fixture for the shared settings: a temporary program folder and
// data home, the secrets key beside them, and the log lines and message
// boxes the settings produce.
#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/shared/settings_font.h"
#include "core/settings/shared/shared_settings.h"
#include "platform/os/secrets.h"
#include "tests/support/build_paths.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvoro::test {

// A fixture file of tests/data/settings/shared, its lines ended by CR LF.
inline QByteArray SharedFixture(const char* name)
{
    QByteArray text = ReadFileBytes(kelvoro::test::TestDataDir() + QStringLiteral("/settings/shared/") + QLatin1String(name));
    text.replace("\n", "\r\n");
    return text;
}

class SharedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        program = root.filePath(QStringLiteral("prog")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(program));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdgdata"))));
        SetSecretKeyFilePathForTesting(root.filePath(QStringLiteral("config/Kelvoro/secret.key")));
        SetSettingsMessageBox([this](const QString& text, const QString& caption, int flags) {
            boxes << QStringLiteral("%1|%2|%3").arg(caption, text).arg(flags);
            return 1;
        });
        SetCommonDataFolderForTesting(root.filePath(QStringLiteral("varlib")));
        InitProgramFolder(program);
        SharedProgramFolder = program;
    }
    void TearDown() override
    {
        FreeSharedSettings();
        ProgramFolder.clear();
        SetCommonDataFolderForTesting(QString());
        SetSettingsMessageBox({});
        SetSecretKeyFilePathForTesting(QString());
        qunsetenv("XDG_DATA_HOME");
    }
    bool LogHas(const QString& part) const
    {
        for (const QString& line : log.Lines()) {
            if (line.contains(part))
                return true;
        }
        return false;
    }
    // A folder of the test's own, with a trailing "/".
    QString Folder(const QString& name)
    {
        const QString path = root.filePath(name) + QLatin1Char('/');
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir root;
    QString program;
    QStringList boxes;
    TestLogCapture log;  // warnings of the settings and the secrets
};

} // namespace kelvoro::test
