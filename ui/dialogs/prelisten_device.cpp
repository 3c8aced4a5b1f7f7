#include "ui/dialogs/prelisten_device.h"

#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "platform/audio/output.h"
#include "platform/audio/wasapi.h"

namespace kelvoro {

namespace {

// The back end's name of an output device and its name for people; false
// for "No sound" or a device that is not there.
bool OutputSink(int device, QString* sink, QString* name)
{
    audio::DeviceInfo info;
    if (device == 1) {
        // "Default": the output the system plays on now.
        for (int i = 2; audio::GetDeviceInfo(i, &info); ++i) {
            if (info.flags & audio::DEVICE_DEFAULT) {
                *sink = QString::fromStdString(info.driver);
                *name = QString::fromStdString(info.name);
                return true;
            }
        }
        return false;
    }
    if (device < 2 || !audio::GetDeviceInfo(device, &info))
        return false;
    *sink = QString::fromStdString(info.driver);
    *name = QString::fromStdString(info.name);
    return true;
}

} // namespace

QString PrelistenDeviceRecorded()
{
    if (!Settings || Settings->SourceType != 0 || Settings->DevType != 1)
        return {};
    // A loopback is listed right after its output.
    const int source = Settings->DevIdx();
    audio::WasapiDeviceInfo loopback;
    audio::WasapiDeviceInfo recorded;
    if (source < 1 || !audio::WasapiGetDeviceInfo(source, &loopback)
        || !(loopback.flags & audio::WASAPI_DEVICE_LOOPBACK) || !audio::WasapiGetDeviceInfo(source - 1, &recorded))
        return {};
    QString sink;
    QString name;
    if (!OutputSink(Settings->PlayDev, &sink, &name) || sink != QString::fromStdString(recorded.id))
        return {};
    return name;
}

QString PrelistenRefusedText(const QString& device)
{
    return QStringLiteral("Not played: the playback device \"%1\" is the output whose sound is being recorded, "
                          "so the recording would take in what is played. Choose another playback device in the "
                          "settings.")
        .arg(device);
}

bool InitPrelistenDevice()
{
    audio::Init(Settings->PlayDev, 44100);
    return audio::SetDevice(Settings->PlayDev);
}

void FreePrelistenDevice()
{
    // Device 0 (no sound) belongs to the recorder and is never freed here.
    if (Settings->PlayDev != 0 && audio::SetDevice(Settings->PlayDev))
        audio::Free();
}

} // namespace kelvoro
