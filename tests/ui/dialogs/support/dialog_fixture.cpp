/*
 * Prepares folders, settings, audio and a recorded message box for tests of the recorder's
 * windows, takes them down afterwards and writes short tone files. The globals Settings and
 * ArchiveList are renewed here, so one test's values do not reach the next.
 */
#include "tests/ui/dialogs/support/dialog_fixture.h"

#include "core/gui/message_box_widget.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "tests/support/wav_writer.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace kelvoro::test {

void DialogFixture::SetUp()
{
    ASSERT_TRUE(root.isValid());
    DataFolder = root.path() + QStringLiteral("/data/");
    QDir().mkpath(DataFolder);
    saveFolder = root.path() + QStringLiteral("/save");
    QDir().mkpath(saveFolder);
    Settings = new TLoggerIni();
    Settings->SaveFolder = saveFolder;
    Settings->PlayDev = 0;
    LangFileName.clear();
    LangStrings.clear();
    ArchiveList.clear();
    backend = std::make_unique<audio::testbackend::Scope>();
    audio::Init(0, 48000); // the device decode channels belong to
    boxes_.emplace(IDYES);
}

void DialogFixture::TearDown()
{
    // The recorder goes first, then the widget box takes over again for later tests.
    boxes_.reset();
    InstallWidgetMessageBox();
    ArchiveList.clear();
    backend.reset();
    delete Settings;
    Settings = nullptr;
}

QString DialogFixture::WriteWav(const QString& relativePath, double seconds)
{
    const QString path = root.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    const int rate = 48000;
    // The fraction is cut off; 0.5 seconds gives 24000 frames, thus 48000 samples, left and right
    // in turn.
    const int frames = int(seconds * rate);
    std::vector<int16_t> samples;
    samples.reserve(size_t(frames) * 2);
    for (int n = 0; n < frames; ++n) {
        samples.push_back(int16_t(std::lround(std::sin(2 * M_PI * 440.0 * n / rate) * 16000)));
        // A silent right channel makes the two sides easy to tell apart.
        samples.push_back(0);
    }
    EXPECT_TRUE(WriteWav16(path, rate, 2, samples));
    return path;
}

} // namespace kelvoro::test
