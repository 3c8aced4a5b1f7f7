#pragma once
// TAPETag: reads, edits, writes and removes the APEv2 tag (version 2.000) at
// the end of a file, in front of an ID3v1 trailer when there is one. The tag
// manager uses it for the tags of formats that carry APEv2 tags and as the
// container of its additional track information (tags/formats/info_container.h).
//
// A short-lived object used by one thread at a time; the tag manager
// serialises access to files.
//
// On disk (little-endian): an optional 32-byte header, the items, a 32-byte
// footer. Header and footer: "APETAGEX", version 2000, Size (items + footer),
// item count, flags (bit 31: has a header; bit 29: is the header), 8 zero
// bytes. An item: value size, item flags, key, one 0 byte, value.
#include "tags/formats/info_container.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kelvoro {

// One item: the key and the value's bytes as stored (text items are UTF-8;
// pictures and other binary items are kept as they are). Item flags are not
// kept: written items have flags 0.
struct TField {
    QByteArray Name;
    QByteArray Value;
    // The key's bytes as the file held them (empty for an item made here).
    // A key kept in a single-byte code page grows when Name holds it as
    // UTF-8; one that would grow past the key limit is written back in these
    // bytes, so that the tag stays readable.
    QByteArray StoredKey;
};

class TAPETag {
public:
    // The read limits and the write limit.
    static constexpr int32_t kMaxItemCount = 500;           // 500 or more: no tag
    static constexpr int32_t kMaxValueSize = 20 * 1024 * 1024;
    static constexpr int kMaxKeySize = 512;
    static constexpr int64_t kMaxTagSize = 256 * 1024 * 1024;

    // Replaces the list with the items of the container's tag. True also when
    // there is no tag (then Exists is false) and for a missing info
    // container; false when the file cannot be read. A damaged item (value
    // size above 20 MiB or negative, key above 512 bytes, running past the
    // tag) ends the list there, keeping the items before it; so does the
    // item that would take the items read past the 256 MiB a tag may have.
    bool ReadFromFile(const TInfoContainer& container);
    bool ReadFromFile(const QString& FN) { return ReadFromFile(TInfoContainer::FromName(FN)); }

    // Replaces the container's tag by the list, or appends one (in front of
    // an ID3v1 trailer, which stays last). A missing info container is
    // created. A list the reader could not read back whole (500 items or
    // more, a key above 512 bytes, above 256 MiB) is refused. On failure
    // LastError says why and the audio is untouched.
    bool WriteToFile(const TInfoContainer& container);
    bool WriteToFile(const QString& FN) { return WriteToFile(TInfoContainer::FromName(FN)); }

    // Removes the container's tag, keeping an ID3v1 trailer; the list is not
    // touched. A footer whose size does not fit the file is refused (false).
    bool RemoveTagFromFile(const TInfoContainer& container);
    bool RemoveTagFromFile(const QString& sFile) { return RemoveTagFromFile(TInfoContainer::FromName(sFile)); }

    // The value of the first item whose key equals Field, ignoring letter
    // case; empty when there is none.
    QByteArray SeekField(const QByteArray& Field) const;
    // SeekField as a number with "." as decimal separator; 0 when missing or
    // not a number.
    double SeekFieldD(const QByteArray& Field) const;

    // An empty name does nothing; an empty value deletes the item; otherwise
    // the first item whose key matches (ignoring case) takes this key and
    // value, or the pair is appended.
    void EditField(const QByteArray& name, const QByteArray& value);
    void EditField(const QString& name, const QString& value) { EditField(name.toUtf8(), value.toUtf8()); }
    void EditField(const QString& name, int value);
    // The general number format: at most 15 significant digits, no trailing
    // zeros, "." as decimal separator, exponent form ("1E-6", "1.5E20") for
    // very small and very large values.
    void EditField(const QString& name, double value);
    // Removes the first item whose key matches, ignoring case.
    void DeleteField(const QByteArray& name);
    void DeleteField(const QString& name) { DeleteField(name.toUtf8()); }

    const QList<TField>& Fields() const { return FFields; }
    bool Exists() const { return FExists; }
    // The reason of the last failed write; never cleared.
    const QString& LastError() const { return FLastError; }

private:
    QList<TField> FFields;
    bool FExists = false;
    QString FLastError;
};

// The general number format of EditField(Double) and its reader.
QString FormatGeneralFloat(double value);
// Strict: blanks around, an optional sign, digits with "." and an optional
// exponent; anything else (a "," included) gives false.
bool ParseDotFloat(const QByteArray& text, double& value);

} // namespace kelvoro
