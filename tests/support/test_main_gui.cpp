// Test main of the test programs that work with windows: GoogleTest inside a
// QApplication on Qt's offscreen platform, with real message boxes.
#include "core/gui/message_box_widget.h"
#include "tests/support/fatal_signal_report.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>

#include <openssl/crypto.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    kelvoro::test::InstallFatalSignalReport();
    // Threads that a test leaves finishing a transfer (a freed client's
    // connect thread, an update check) may still be in OpenSSL when the
    // program exits: its state stays until the process is gone, not freed by
    // an exit handler under their feet.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    kelvoro::InstallWidgetMessageBox();
    return RUN_ALL_TESTS();
}
