// Titles, station names and artwork addresses read from a stream's tags.
#include "core/net/stream_titles.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

// The closing quote can't be the first quote after the opening one, because a title may hold
// quotes itself: in StreamTitle='Rock'n'Roll'; both inner quotes belong to the title.
TEST(StreamTitles, IcyTitleRunsToTheClosingQuote)
{
    struct Case {
        QByteArray meta;
        QString title;
        bool hasField;
    };
    // A control character becomes one blank and is not dropped, so CR LF gives two blanks, and the
    // escape byte adds one to the blank before it. The rest of the escape sequence, [31m, is plain
    // text and stays.
    const Case cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='http://x';", "Artist - Song", true},
        {"StreamTitle='AB;C';", "AB;C", true},                     // a ';' inside the title stays
        {"StreamTitle='Rock'n'Roll';", "Rock'n'Roll", true},       // and so do quotes
        {"StreamUrl='a;b';StreamTitle='Second';", "Second", true}, // fields before the title do not matter
        {"StreamTitle='No closing quote", "No closing quote", true},
        {"StreamTitle='Closed but no semicolon'", "Closed but no semicolon", true},
        {"StreamTitle='';", "", true},
        {"StreamUrl='only';", "", false},
        {"StreamTitle='Line\r\nbreak\tand \x1b[31mescape';", "Line  break and  [31mescape", true},
        {"StreamTitle='Caf\xc3\xa9';", QString::fromUtf8("Café"), true},
        {"StreamTitle='Caf\xe9';", QString::fromUtf8("Café"), true}, // not UTF-8: Latin-1
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of what is expected, so a call that leaves it unset
        // fails. It is also what tells an empty title from a missing field.
        bool has = !c.hasField;
        EXPECT_EQ(IcyStreamTitle(c.meta, &has), c.title) << c.meta.toStdString();
        EXPECT_EQ(has, c.hasField) << c.meta.toStdString();
    }
}

TEST(StreamTitles, OggTitleJoinsArtistAndTitle)
{
    struct Case {
        QList<QByteArray> comments;
        QString title;
    };
    // Tag names match in either case and the last TITLE wins. An artist without a title keeps the
    // separator, giving "x - ".
    const Case cases[] = {
        {{"ARTIST=x", "TITLE=y"}, "x - y"},
        {{"TITLE=y", "encoder=Lavf"}, "y"},
        {{"artist=x"}, "x - "},
        {{"artist= ", "title=y"}, "y"}, // a blank artist is none
        {{"TITLE=first", "TITLE=second"}, "second"},
        {{"TITLE=Caf\xc3\xa9\x07"}, QString::fromUtf8("Café")},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OggStreamTitle(c.comments), c.title);
}

TEST(StreamTitles, StationNameFromHeaders)
{
    struct Case {
        QList<QByteArray> headers;
        QString podcast;
        QString name;
    };
    // The description stands in when there is no icy-name, and the podcast name when the headers
    // give neither. Ends are trimmed after control characters turn into blanks, so the trailing CR
    // leaves nothing.
    const Case cases[] = {
        {{"HTTP/1.0 200 OK", "icy-name:Radio One", "icy-description:Hits"}, "", "Radio One"},
        {{"ICY 200 OK", "icy-br:128", "icy-description: Only a description "}, "", "Only a description"},
        {{"HTTP/1.0 200 OK", "Content-Type: audio/mpeg"}, "", ""},
        {{"HTTP/1.0 200 OK"}, "The Podcast", "The Podcast"},
        {{"icy-name:Bell\x07 Radio\r"}, "", "Bell  Radio"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamNameFromHeaders(c.headers, c.podcast), c.name);
}

TEST(StreamTitles, ShoutcastArtworkAddresses)
{
    EXPECT_TRUE(IsShoutcastV2({"HTTP/1.0 200 OK", "Server: SHOUTcast Server v2.6.1/posix"}));
    EXPECT_FALSE(IsShoutcastV2({"HTTP/1.0 200 OK", "Server: Icecast 2.4.4"}));
    EXPECT_FALSE(IsShoutcastV2({"Shoutcast v2"})); // the status line does not count

    // A playlist suffix and a note after " #" are cut before the artwork path is added. An address
    // that doesn't look like a server's gives an empty string.
    const std::pair<QString, QString> cases[] = {
        {"http://radio.example:8000", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000/", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000/LISTEN.pls?sid=1", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000 #My station", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example/stream.mp3", "http://radio.example/stream.mp3/playingart?sid=1"}, // ends in a digit
        {"http://radio.example/live", ""},
    };
    for (const auto& [url, art] : cases)
        EXPECT_EQ(ShoutcastArtworkUrl(url), art) << url.toStdString();
}

TEST(StreamTitles, StrictUtf8)
{
    EXPECT_EQ(Utf8ToUnicodeStrict("Caf\xc3\xa9"), QString::fromUtf8("Café"));
    // Failure is reported as an empty string: 0xE9 alone is Latin-1, and 0xC3 lacks its second
    // byte.
    EXPECT_TRUE(Utf8ToUnicodeStrict("Caf\xe9").isEmpty());
    EXPECT_TRUE(Utf8ToUnicodeStrict("\xc3").isEmpty());
}

} // namespace
