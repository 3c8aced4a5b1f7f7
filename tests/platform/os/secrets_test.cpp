// Protected secrets: AES-256-GCM under an owner-only key file.
#include "platform/os/secrets.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvoro;

namespace {

// Gives each test a key file path in a temporary folder, so the user's own key stays out of it.
// The folders cfg/Kelvoro do not exist yet: the first ProtectSecret has to make them along with
// the key.
class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        keyFile = dir.filePath(QStringLiteral("cfg/Kelvoro/secret.key"));
        SetSecretKeyFilePathForTesting(keyFile);
    }
    void TearDown() override
    {
        // The path is a setting of the whole process and must not outlive the folder, which goes
        // when the fixture is destroyed.
        SetSecretKeyFilePathForTesting(QString());
    }
    QTemporaryDir dir;
    QString keyFile;
    test::TestLogCapture log;
};

// Keeps only the permission bits. A missing file gives -1, which equals no expected mode.
int ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

TEST_F(SecretsTest, RoundTripsUnderAnOwnerOnlyKey)
{
    const QString secret = QString::fromUtf8("p\xC3\xA4ss'w#rd\r\n") + QString(300, QLatin1Char('x'));
    const QString stored = ProtectSecret(secret);
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("ss'w")));
    for (QChar c : stored)
        EXPECT_LT(c.unicode(), 128);  // stays ASCII in the settings file
    EXPECT_NE(ProtectSecret(secret), stored);  // a fresh nonce every time
    EXPECT_EQ(UnprotectSecret(stored), secret);
    EXPECT_EQ(ModeOf(keyFile), 0600);
    EXPECT_EQ(ModeOf(QFileInfo(keyFile).path()), 0700);
    // 32 bytes are the 256 bits of an AES-256 key.
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
    EXPECT_TRUE(log.Lines().isEmpty());

    EXPECT_EQ(ProtectSecret(QString()), QString());
    EXPECT_EQ(UnprotectSecret(QString()), QString());
    // Text without the marker comes back unchanged, so values stored before protection stay
    // readable.
    EXPECT_EQ(UnprotectSecret(QStringLiteral("plain-old")), QStringLiteral("plain-old"));
}

TEST_F(SecretsTest, ForeignOrDamagedValuesReadAsEmptyWithOneLogLine)
{
    const QString stored = ProtectSecret(QStringLiteral("top-secret"));
    QString tampered = stored;
    // Swaps A for B and anything else for A, so the character is sure to change. Base64 padding
    // takes at most the last two places, so the fifth from the end carries data.
    tampered[tampered.size() - 5] = tampered.at(tampered.size() - 5) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const QString cases[] = {
        tampered,
        QStringLiteral("{KVPROT1}"),
        QStringLiteral("{KVPROT1}!!!not base64!!!"),
        stored.left(stored.size() - 8),
    };
    for (const QString& c : cases) {
        log.Clear();
        EXPECT_EQ(UnprotectSecret(c), QString());
        EXPECT_EQ(log.Lines().size(), 1);
    }

    // Another user's key.
    SetSecretKeyFilePathForTesting(dir.filePath(QStringLiteral("other/secret.key")));
    // Creates the second key. Without it the value would meet a missing key and not a wrong one.
    ProtectSecret(QStringLiteral("make a key"));
    log.Clear();
    EXPECT_EQ(UnprotectSecret(stored), QString());
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_FALSE(log.Lines()[0].contains(QStringLiteral("top-secret")));
}

TEST_F(SecretsTest, KeyFileProblems)
{
    const QString stored = ProtectSecret(QStringLiteral("abc"));
    // Loose permissions are tightened before use.
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0644), 0);
    EXPECT_EQ(UnprotectSecret(stored), QStringLiteral("abc"));
    EXPECT_EQ(ModeOf(keyFile), 0600);
    // The log was not cleared before, so this one line is the tightening of the permissions, and
    // making the key logged nothing.
    EXPECT_EQ(log.Lines().size(), 1);

    // A damaged key file: old values read as empty, a new key is made for new ones.
    ASSERT_TRUE(test::WriteFileBytes(keyFile, "short"));
    log.Clear();
    EXPECT_EQ(UnprotectSecret(stored), QString());
    // Protecting replaces the five-byte key file, which is why its size is 32 again below. The
    // value stored under the old key stays lost.
    const QString fresh = ProtectSecret(QStringLiteral("def"));
    EXPECT_EQ(UnprotectSecret(fresh), QStringLiteral("def"));
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);

    // No key can be created: protecting fails loudly instead of storing plain text.
    SetSecretKeyFilePathForTesting(dir.filePath(QStringLiteral("blocked/secret.key")));
    // A plain file where the folder should be stops even root, which permission bits would not.
    ASSERT_TRUE(test::WriteFileBytes(dir.filePath(QStringLiteral("blocked")), "a file, not a folder"));
    EXPECT_THROW(ProtectSecret(QStringLiteral("x")), ESecretError);
}
