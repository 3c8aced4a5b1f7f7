#pragma once
// TestLogCapture: collects the warnings the program's own logging categories
// ("kelvoro.*") raise while it lives, from any thread, and still passes every
// message on to standard error.
#include <QString>
#include <QStringList>

namespace kelvoro::test {

class TestLogCapture {
public:
    TestLogCapture();   // installs the capture
    ~TestLogCapture();  // puts the handler that was there back
    TestLogCapture(const TestLogCapture&) = delete;
    TestLogCapture& operator=(const TestLogCapture&) = delete;

    // Warnings and worse of kelvoro.* categories so far, oldest first.
    QStringList Lines() const;
    void Clear();
};

} // namespace kelvoro::test
