#pragma once
// The binary component stream ("TPF0"): the binary form of the object text,
// read into the same object tree (core/object_text.h).
//
// Layout: "TPF0", then one object: an optional flags byte (0xF0 | flags; with
// ffChildPos an integer value follows), class name and object name (each a
// length byte and UTF-8 bytes), properties (name, then a tagged value) up to a
// 0 byte, child objects up to a 0 byte. Numbers are little-endian.
#include "core/persist/object_text.h"

#include <QByteArray>
#include <QString>

namespace kelvoro {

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
