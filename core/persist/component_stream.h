#pragma once
// The binary component stream ("TPF0"): the binary form of the object text,
// read into the same object tree (core/object_text.h).
//
// Layout: "TPF0", then one object: an optional flags byte (0xF0 | flags; with
// ffChildPos an integer value follows), class name and object name (each a
// length byte and UTF-8 bytes), properties (name, then a tagged value) up to a
// 0 byte, child objects up to a 0 byte. Numbers are little-endian.
//
// One walker reads the format (WalkComponentStream) and tells a visitor what
// it meets; the object-tree reader below and the playlist state's fixed-schema
// reader are its two visitors.
#include "core/persist/object_text.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kelvoro {

// What a walk over a component stream meets, in stream order. Every Begin…
// is matched by its End… unless the walk stops at a fault.
class TComponentStreamVisitor {
public:
    virtual ~TComponentStreamVisitor() = default;
    // An object: the low bits of its flags byte (0 without one), its child
    // position (0 without ffChildPos), class name and object name. Its
    // properties and then its child objects follow.
    virtual void BeginObject(int flags, std::int64_t position, const QString& className, const QString& objectName) = 0;
    virtual void EndObject() = 0;
    // A property of the current object or collection item; its one value follows.
    virtual void BeginProperty(const QString& name) = 0;
    virtual void EndProperty() = 0;
    // A value without parts: anything but a list or a collection (a set comes
    // whole, its elements in value.names).
    virtual void Value(const TOTValue& value) = 0;
    // A list; its values follow.
    virtual void BeginList() = 0;
    virtual void EndList() = 0;
    // A collection; its items follow, each with its properties.
    virtual void BeginCollection() = 0;
    virtual void BeginItem(bool hasIndex, std::int64_t index) = 0;
    virtual void EndItem() = 0;
    virtual void EndCollection() = 0;
};

// Walks a component stream front to back. Every length is checked against
// the data and nesting is bounded. Raises EParserError when the data is not
// a stream ("Invalid stream format"), ends early or nests too deeply
// ("Stream read error at offset N"), holds an unknown value tag or a broken
// collection item or child position; what the visitor raises passes through.
void WalkComponentStream(const QByteArray& data, TComponentStreamVisitor& visitor);

// Reads a component stream. Returns false with a message in *error when the
// data is not a stream or ends early (a length that runs past the end, an
// unknown tag); `object` then holds the properties read before the fault.
bool ReadComponentStream(const QByteArray& data, TOTObject& object, QString* error);

// Loads a binary component file into the component. Like the framework's
// reader, which sets each property as it reads it, the properties before a
// fault are set (TLoadMode::KeepReadSoFar) unless WholeOrNothing is asked.
// Raises EStreamError when the file cannot be read and EParserError when the
// stream is broken.
void LoadComponentFromBinaryFile(TPersistentObject& component, const QString& fileName,
                                 TLoadMode mode = TLoadMode::KeepReadSoFar,
                                 const TReaderErrorHandler& onError = {});

// The 80-bit extended float (10 bytes, little-endian) as a double.
double ExtendedToDouble(const unsigned char bytes[10]);

} // namespace kelvoro
