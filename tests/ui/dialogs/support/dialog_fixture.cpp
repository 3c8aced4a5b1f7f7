#include "tests/ui/dialogs/support/dialog_fixture.h"

#include "core/gui/message_box_widget.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace kelvoro::test {

namespace {

void PutLe(QByteArray& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

} // namespace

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
    const int frames = int(seconds * rate);
    QByteArray data;
    for (int n = 0; n < frames; ++n) {
        const auto v = int16_t(std::lround(std::sin(2 * M_PI * 440.0 * n / rate) * 16000));
        PutLe(data, uint16_t(v), 2);
        PutLe(data, 0, 2);
    }
    QByteArray wav("RIFF");
    PutLe(wav, uint32_t(36 + data.size()), 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);
    PutLe(wav, 2, 2);
    PutLe(wav, rate, 4);
    PutLe(wav, rate * 4, 4);
    PutLe(wav, 4, 2);
    PutLe(wav, 16, 2);
    wav += "data";
    PutLe(wav, uint32_t(data.size()), 4);
    wav += data;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wav);
    return path;
}

} // namespace kelvoro::test
