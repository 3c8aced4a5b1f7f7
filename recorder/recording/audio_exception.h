#pragma once
// EAudioException: an audio set-up step that failed, with the text the log
// shows, and the checks that raise it after a call of the audio layer.
#include <QString>

#include <stdexcept>

namespace kelvoro {

class EAudioException : public std::runtime_error {
public:
    explicit EAudioException(const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), FCode(code)
    {
    }
    QString Message() const { return QString::fromUtf8(what()); }
    // Set only by the playout engine; 0 here.
    int Code() const { return FCode; }

private:
    int FCode;
};

// Raises EAudioException "[step] <error text> (code=n)." when the calling
// thread's last audio call failed; codes 0 and 14 (already done) pass. Step -1
// leaves out the "[step] " prefix.
void CheckBassError(int Step);
// The same for the ASIO-style calls: "<error text> (n) (code=n).".
void CheckAsioError();

} // namespace kelvoro
