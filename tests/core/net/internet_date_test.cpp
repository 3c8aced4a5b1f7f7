// Reading the dates of podcast items.
#include "core/net/internet_date.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

// Runs ParseInternetDate over a table of date texts and compares each result with the expected
// instant in UTC. A row holding a default QDateTime, which is invalid, expects the text to be
// rejected.
TEST(InternetDate, ReadsZoneNamesNumericOffsetsAndTheShortForms)
{
    const QDateTime ten(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC);
    struct Case {
        const char* text;
        QDateTime utc;
    };
    // The rows that expect ten write one instant in different ways: 05:00 EST is five hours behind
    // UTC, so 10:00 UTC, and 06:30 -0330 needs three and a half hours added to reach the same. EDT
    // counts as four hours behind even in December, because the name alone sets the offset.
    const Case cases[] = {
        {"Sun, 13 Dec 2026 10:00:00 GMT", ten},
        {"Sun, 13 Dec 2026 10:00:00 UT", ten},
        {"Sun, 13 Dec 2026 10:00:00 Z", ten},
        {"Sun, 13 Dec 2026 10:00:00 +0000", ten},
        {"Sun, 13 Dec 2026 05:00:00 EST", ten},
        {"Sun, 13 Dec 2026 06:00:00 EDT", ten},
        {"Sun, 13 Dec 2026 04:00:00 CST", ten},
        {"Sun, 13 Dec 2026 04:00:00 MDT", ten},
        {"Sun, 13 Dec 2026 02:00:00 PST", ten},
        {"Sun, 13 Dec 2026 03:00:00 PDT", ten},
        {"Sun, 13 Dec 2026 11:00:00 +0100", ten},
        {"Sun, 13 Dec 2026 06:30:00 -0330", ten},
        {"13 Dec 2026 10:00:00 GMT", ten},          // no weekday
        {"Sun, 13 Dec 26 10:00:00 GMT", ten},       // two-digit year
        {"Sun, 13 Dec 2026 10:00 GMT", ten},        // no seconds
        {"sun, 13 dec 2026 10:00:00 gmt", ten},     // letter case
        {"  Sun, 13 Dec 2026 10:00:00 GMT\n", ten}, // blanks around it, as feeds have them
        {"Sun, 13 Dec 2026 10:00:00", ten},         // no zone: UTC
        {"Thu, 3 Dec 2026 9:05:07 GMT", QDateTime(QDate(2026, 12, 3), QTime(9, 5, 7), Qt::UTC)},
        {"", QDateTime()},
        {"not a date", QDateTime()},
        {"2026-12-13", QDateTime()},
        {"Sun, 13 Dec 2026 25:00:00 GMT", QDateTime()},
        {"Sun, 13 Dec 2026 10:00:00 XYZ", QDateTime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime got = ParseInternetDate(QString::fromLatin1(c.text));
        EXPECT_EQ(got.isValid(), c.utc.isValid());
        // A rejected text has no instant to compare, so its validity is the whole check.
        if (c.utc.isValid()) {
            EXPECT_EQ(got.toUTC(), c.utc);
        }
    }
}

} // namespace
