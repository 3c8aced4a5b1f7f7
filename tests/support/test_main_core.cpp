// Test main of the test programs below the window layer: GoogleTest inside a
// QCoreApplication, so timers, the event loop and main-thread calls work, and
// nothing links widgets.
#include "tests/support/fatal_signal_report.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QCoreApplication>

#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    kelvoro::test::InstallFatalSignalReport();
    // Threads that a test leaves finishing a transfer (a freed client's
    // connect thread, an update check) may still be in OpenSSL when the
    // program exits: its state stays until the process is gone, not freed by
    // an exit handler under their feet.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
