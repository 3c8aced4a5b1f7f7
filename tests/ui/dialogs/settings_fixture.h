#pragma once
// SettingsFixture: what the tests of the settings dialogs share: fresh
// settings in a temporary data folder (with the secrets' key in a temporary
// config folder), the audio layer's test back end, and message boxes
// recorded instead of shown.
#include "core/base/message_box.h"
#include "core/gui/message_box_widget.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kelvoro::test {

// A device of the test back end.
inline audio::testbackend::TestDevice FakeDevice(audio::testbackend::Family family, const char* id, const char* name,
                                                 uint32_t flags = audio::backend::DEVFLAG_ENABLED)
{
    audio::testbackend::TestDevice device;
    device.family = family;
    device.id = id;
    device.name = name;
    device.flags = flags;
    return device;
}

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir_.path() + "/config").toStdString());
        DataFolder = dir_.path() + QLatin1Char('/');
        ProgramFolder = dir_.path() + QStringLiteral("/program/");
        LangFileName.clear();
        InstanceUID = QStringLiteral("test");
        Settings = new TLoggerIni();
        boxes_.emplace(IDOK);
    }
    void TearDown() override
    {
        boxes_.reset();
        InstallWidgetMessageBox();
        delete Settings;
        Settings = nullptr;
        InstanceUID.clear();
    }

    // The message boxes shown since SetUp (or ClearBoxes); each answered IDOK.
    QList<ShownBox> ShownBoxes() const { return boxes_->Shown(); }
    void ClearBoxes() { boxes_->Clear(); }
    // The answer of the next box (then IDOK again).
    void QueueAnswer(int answer) { boxes_->QueueAnswer(answer); }

    QString SettingsFile() const { return DataFolder + QStringLiteral("logger.xml"); }

    QTemporaryDir dir_;
    std::unique_ptr<ScopedEnv> config_;
    audio::testbackend::Scope backend_;

private:
    std::optional<MessageBoxRecorder> boxes_;
};

} // namespace kelvoro::test
