#pragma once
// What the tests of the recorder's windows share: temporary data and save
// folders with fresh settings, the audio layer's scriptable capture back end,
// a message box that records what it was asked and answers as told, and
// small WAV files to pre-listen.
#include "platform/audio/testing/test_backend.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kelvoro::test {

struct ShownBox {
    QString text;
    QString caption;
    int flags = 0;
};

class DialogFixture : public ::testing::Test {
public:
    // Boxes shown since SetUp; the next ones answer with Answer().
    static QList<ShownBox>& Boxes();
    static int& Answer();

protected:
    void SetUp() override;
    void TearDown() override;

    // A 16-bit stereo WAV file of `seconds` seconds at 48000 Hz whose left
    // channel is a 440 Hz tone; returns its path.
    QString WriteWav(const QString& relativePath, double seconds);

    QTemporaryDir root;
    QString saveFolder;
    std::unique_ptr<audio::testbackend::Scope> backend;
};

} // namespace kelvoro::test
