#pragma once
// In-memory INI files: uid.ini, setup.ini and the language files.
//
// The whole file is read at construction and never written. Encoding: the one
// its byte-order mark names (UTF-8 or UTF-16 LE/BE); without a mark UTF-8,
// and Windows-1252 when the bytes are not valid UTF-8. Section and key names
// compare without regard to letter case; a missing file reads as empty.
//
// Line rules: lines end at CR LF, LF or CR; every line is trimmed of blanks and
// control characters; empty lines and lines starting with ";" are skipped;
// "[name]" opens a section; "key = value" lines keep the key and the value
// trimmed on both sides of the first "="; lines before the first section and
// lines without "=" are ignored. A section named twice continues the first
// one; a key named twice in a section reads as its first value.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kelvoro {

// The text of a file's bytes by the rules above (byte-order mark, else UTF-8,
// else Windows-1252). The mark itself is not part of the result.
QString DecodeIniText(const QByteArray& bytes);
// Windows-1252 → text (0x80..0x9F by the code page's table, the rest as Latin-1;
// the five bytes the code page leaves undefined map to the same C1 code points).
QString DecodeWindows1252(const QByteArray& bytes);

class TMemIniFile {
public:
    TMemIniFile() = default;
    explicit TMemIniFile(const QString& fileName);
    virtual ~TMemIniFile() = default;
    TMemIniFile(const TMemIniFile&) = default;
    TMemIniFile& operator=(const TMemIniFile&) = default;

    static TMemIniFile FromBytes(const QByteArray& bytes);

    const QString& FileName() const { return FFileName; }

    virtual QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList Sections() const;
    QStringList SectionKeys(const QString& section) const;
    // The section's name=value pairs in file order (raw values).
    QList<QPair<QString, QString>> SectionValues(const QString& section) const;

protected:
    struct Section {
        QString name;
        QList<QPair<QString, QString>> values;
        QHash<QString, qsizetype> index; // case-folded key → first position in values
    };
    const Section* FindSection(const QString& name) const;
    void Parse(const QString& text);

    QString FFileName;
    QList<Section> FSections;
    QHash<QString, qsizetype> FSectionIndex; // case-folded name → position in FSections
};

// The language files' reader: after reading a value (or taking the default) a
// leading single quote is removed and then, only when one was removed, a
// trailing one too ('abc' → abc, 'abc → abc, abc' stays, ' → empty).
class TVXMemIniFile : public TMemIniFile {
public:
    using TMemIniFile::TMemIniFile;
    explicit TVXMemIniFile(const TMemIniFile& base) : TMemIniFile(base) {}
    QString ReadString(const QString& section, const QString& key, const QString& def) const override;
};

} // namespace kelvoro
