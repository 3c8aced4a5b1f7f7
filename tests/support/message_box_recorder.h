#pragma once
// MessageBoxRecorder: stands in for the program's message boxes while it
// lives. Every box the code under test shows, from any thread, is recorded
// and answered with the next queued answer, or with the default answer when
// none is queued.
#include "core/base/message_box.h"

#include <QList>
#include <QString>

namespace kelvoro::test {

struct ShownBox {
    QString text;
    QString caption;
    int flags = 0;
};

class MessageBoxRecorder {
public:
    // Installs itself as the presenter; one recorder at a time.
    explicit MessageBoxRecorder(int defaultAnswer = IDOK);
    // Removes the presenter (boxes then go nowhere); a window test installs
    // the real boxes again afterwards when it needs them.
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    // Any thread.
    void SetDefaultAnswer(int answer);
    void QueueAnswer(int answer);
    QList<ShownBox> Shown() const;
    void Clear();
};

} // namespace kelvoro::test
