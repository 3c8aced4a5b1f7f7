#pragma once
// EAudioException: the audio error, with the audio layer's error code.
//
// The recorder raises it with its own finished message (code 0); the
// playout engine raises it with a code, optionally with a message in which
// the code takes the place of "%d".
#include <QString>

#include <stdexcept>

namespace kelvoro {

class EAudioException : public std::runtime_error {
public:
    // The message as it stands; ErrCode 0.
    explicit EAudioException(const QString& message);
    // "AudioException Code <code>".
    explicit EAudioException(int AErrCode);
    // The message with each integer placeholder (%d, %u, %x, %X, with an
    // optional "-", width and precision) replaced by the code and "%%" by
    // "%". The message is never used as a format string: any other "%" stays
    // as it stands.
    EAudioException(int AErrCode, const QString& AMessage);

    int ErrCode() const { return FErrCode; }
    QString Message() const { return QString::fromUtf8(what()); }

private:
    int FErrCode = 0;
};

} // namespace kelvoro
