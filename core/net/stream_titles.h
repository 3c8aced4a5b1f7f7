#pragma once
// What an internet stream says about itself, read from its tags: the title
// (ICY metadata or Ogg comments), the station name, and where a Shoutcast
// version 2 server keeps the artwork of the playing title. Every text is
// cleaned of control characters here, before it can reach a caption, the
// program log or a CUE sheet.
#include <QByteArray>
#include <QList>
#include <QString>

namespace kelvoro {

// The text with every control character (C0, DEL, C1) replaced by a blank,
// trimmed.
QString CleanStreamText(const QString& text);

// UTF-8 text, or an empty string when the bytes are not valid UTF-8.
QString Utf8ToUnicodeStrict(const QByteArray& text);

// The title of ICY metadata ("StreamTitle='…';StreamUrl='…';"): the text
// after "StreamTitle='" up to the closing "';", so a ';' inside the title
// stays; without a closing "';", up to the last "'" or else to the end.
// Decoded as UTF-8, or as Latin-1 when it is not valid UTF-8; cleaned.
// hasTitleField tells whether the metadata had a title field at all.
QString IcyStreamTitle(const QByteArray& meta, bool* hasTitleField = nullptr);

// The title of a stream's Vorbis comments: the value of the last comment
// holding "title=" (any case), prefixed by "artist - " when a comment holding
// "artist=" gives an artist. Cleaned.
QString OggStreamTitle(const QList<QByteArray>& comments);

// The station name of the reply headers (ICY ones, else HTTP ones):
// "icy-name:", else "icy-description:", else the podcast's channel title.
// Cleaned.
QString StreamNameFromHeaders(const QList<QByteArray>& headers, const QString& podcastTitle);

// True when a reply header (after the status line) names a Shoutcast v2
// server.
bool IsShoutcastV2(const QList<QByteArray>& httpHeaders);

// The artwork address of a Shoutcast v2 stream address: "listen.pls"
// replaced by "playingart", or "/playingart?sid=1" added to an address that
// ends in a port number or a slash; empty for any other address. A trailing
// description (" #…") is cut off first.
QString ShoutcastArtworkUrl(const QString& url);

} // namespace kelvoro
