#pragma once
// What the tests of the recorder's windows share: temporary data and save
// folders with fresh settings, the audio layer's scriptable capture back end,
// a message box that records what it was asked and answers as told, and
// small WAV files to pre-listen.
#include "platform/audio/testing/test_backend.h"
#include "tests/support/message_box_recorder.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kelvoro::test {

class DialogFixture : public ::testing::Test {
protected:
    // Boxes shown since SetUp (or ClearBoxes); the next ones answer with
    // the answer set last (IDYES unless set).
    QList<ShownBox> Boxes() const { return boxes_->Shown(); }
    void ClearBoxes() { boxes_->Clear(); }
    void SetAnswer(int answer) { boxes_->SetDefaultAnswer(answer); }

    void SetUp() override;
    void TearDown() override;

    // A 16-bit stereo WAV file of `seconds` seconds at 48000 Hz whose left
    // channel is a 440 Hz tone; returns its path.
    QString WriteWav(const QString& relativePath, double seconds);

    QTemporaryDir root;
    QString saveFolder;
    std::unique_ptr<audio::testbackend::Scope> backend;

private:
    std::optional<MessageBoxRecorder> boxes_;
};

} // namespace kelvoro::test
