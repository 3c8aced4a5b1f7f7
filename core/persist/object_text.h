#pragma once
// Settings components and their object-text form.
//
// A settings class describes its persistent properties in a key table (name,
// kind, declared default, stored rule, accessors), in stream order. The table
// drives the writer (component -> object tree -> text) and the reader
// (text or binary stream -> object tree -> component). The object tree is the
// in-memory form that sits between a component and either file form:
//
//   object TLoggerIni
//     FirstRun = True
//     DevID = ':defloopback'
//   end
//
// Files are written atomically and copied to "<name>.bak" (core/persist/backup_file.h).
// The text reader lives in object_text_parser.cpp, the binary one in
// component_stream.cpp.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelvoro {

// ---------------------------------------------------------------------------
// Errors

// Base of the persistence errors; what() is the UTF-8 message.
class EPersistError : public std::runtime_error {
public:
    explicit EPersistError(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};
// A file that cannot be opened or read ("stream error").
class EStreamError : public EPersistError {
public:
    using EPersistError::EPersistError;
};
// Text or binary data that cannot be parsed ("parser error").
class EParserError : public EPersistError {
public:
    using EPersistError::EPersistError;
};
// A file that cannot be written.
class EWriteError : public EPersistError {
public:
    explicit EWriteError(const QString& message, int code = 0) : EPersistError(message), FCode(code) {}
    // The system error number, 0 when there is none.
    int Code() const { return FCode; }

private:
    int FCode;
};

// ---------------------------------------------------------------------------
// The object tree

// Value kinds with their tags in the binary component stream.
enum class TValueType : std::uint8_t {
    vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6,
    vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13,
    vaCollection = 14, vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19,
    vaUTF8String = 20, vaDouble = 21,
};

struct TOTItem;

struct TOTValue {
    TValueType type = TValueType::vaNull;
    std::int64_t intValue = 0;   // integers; currency in units of 1/10000
    double floatValue = 0;       // extended, double, single, date
    QString text;                // strings and identifiers
    QStringList names;           // set elements
    QByteArray bytes;            // binary data
    std::vector<TOTValue> list;  // list elements
    std::vector<TOTItem> items;  // collection items

    bool IsInteger() const;
    bool IsFloat() const;
    bool IsString() const;
    // vaIdent, vaTrue, vaFalse, vaNil, vaNull: the identifier text.
    bool IsIdentLike() const;
    QString IdentText() const;

    static TOTValue Integer(std::int64_t v);  // the smallest integer kind that holds v
    static TOTValue Extended(double v);
    static TOTValue String(const QString& s);
    static TOTValue Ident(const QString& s);
    static TOTValue Boolean(bool b);
};

struct TOTProperty {
    QString name;  // dotted for sub-object properties ("MainFont.Name")
    TOTValue value;
};

struct TOTItem {
    bool hasIndex = false;
    std::int64_t index = 0;
    std::vector<TOTProperty> properties;
};

enum TObjectFlags : int { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

struct TOTObject {
    int flags = 0;
    std::int64_t position = 0;
    QString className;
    QString objectName;
    std::vector<TOTProperty> properties;
    std::vector<TOTObject> children;
};

// ---------------------------------------------------------------------------
// Components and key tables

class TPropertyTable;
class TCollectionBase;

// Anything with an ordered list of persistent properties.
class TPersistentObject {
public:
    virtual ~TPersistentObject() = default;
    virtual const TPropertyTable& PropertyTable() const = 0;
    // Called after a load has set the properties it could.
    virtual void Loaded() {}
};

// A list of items of one persistent class; the items are owned.
class TCollectionBase {
public:
    virtual ~TCollectionBase() = default;
    virtual int Count() const = 0;
    virtual TPersistentObject& Item(int index) = 0;
    const TPersistentObject& Item(int index) const { return const_cast<TCollectionBase*>(this)->Item(index); }
    virtual void Clear() = 0;
    virtual TPersistentObject& Add() = 0;
};

template <class T>
class TOwnedCollection : public TCollectionBase {
public:
    int Count() const override { return int(FItems.size()); }
    T& Item(int index) override { return *FItems.at(std::size_t(index)); }
    const T& At(int index) const { return *FItems.at(std::size_t(index)); }
    void Clear() override { FItems.clear(); }
    T& Add() override
    {
        FItems.push_back(std::make_unique<T>());
        return *FItems.back();
    }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

enum class TPropKind {
    Integer,      // 32-bit ordinal, optionally with a table of names (colours, character sets)
    Int64,
    Boolean,
    Enumeration,  // written as its identifier
    Set,          // bit i = member i of the identifier list
    String,
    Float,        // single, double, date-time, currency: all written as extended
    SubObject,    // persistent sub-object: its properties under "Name.Inner"
    StringList,   // written as "Name.Strings = ( ... )"
    Collection,
};

// A table of names for integer values (the framework's colour and
// character-set names).
struct TIdentMapEntry {
    std::int32_t value;
    const char* name;
};
using TIdentMap = std::vector<TIdentMapEntry>;
const TIdentMap& ColorIdentMap();
const TIdentMap& CharsetIdentMap();
// Name lookups without regard to letter case; false when there is none.
bool IdentToInt(const TIdentMap& map, const QString& ident, std::int32_t& value);
bool IntToIdent(const TIdentMap& map, std::int32_t value, QString& ident);

struct TPropertyInfo {
    QString name;
    TPropKind kind = TPropKind::Integer;
    std::optional<std::int64_t> ordinalDefault;  // the declared default of an ordinal
    QStringList idents;                          // enumeration / set member names
    const TIdentMap* intIdents = nullptr;        // names for an Integer property
    bool readOnly = false;                       // no setter: never written, never read
    std::function<bool(const TPersistentObject&)> stored;  // empty: stored

    std::function<std::int64_t(const TPersistentObject&)> getOrd;
    std::function<void(TPersistentObject&, std::int64_t)> setOrd;
    std::function<double(const TPersistentObject&)> getFloat;
    std::function<void(TPersistentObject&, double)> setFloat;
    std::function<QString(const TPersistentObject&)> getString;
    std::function<void(TPersistentObject&, const QString&)> setString;
    std::function<QStringList(const TPersistentObject&)> getStrings;
    std::function<void(TPersistentObject&, const QStringList&)> setStrings;
    std::function<TPersistentObject*(TPersistentObject&)> subObject;
    std::function<TCollectionBase*(TPersistentObject&)> collection;
};

class TPropertyTable {
public:
    TPropertyTable() = default;
    TPropertyTable(QString className, std::vector<TPropertyInfo> props);
    const QString& ClassName() const { return FClassName; }
    const std::vector<TPropertyInfo>& Properties() const { return FProps; }
    // Property by name, without regard to letter case; nullptr when none.
    const TPropertyInfo* Find(const QString& name) const;

private:
    QString FClassName;
    std::vector<TPropertyInfo> FProps;
    QHash<QString, int> FIndex;  // case-folded name -> position
};

// Builds the key table of class T (which derives from TPersistentObject):
//   static const TPropertyTable table = TPropertyTableBuilder<TMy>("TMy")
//       .Boolean("Enabled", &TMy::Enabled)
//       .Integer("Count", &TMy::Count, 5)     // declared default 5
//       .String("Name", &TMy::Name)
//       .Build();
template <class T>
class TPropertyTableBuilder {
public:
    explicit TPropertyTableBuilder(QString className) : FClassName(std::move(className)) {}

    TPropertyTableBuilder& Integer(const QString& name, int T::*m, std::optional<int> def = {},
                                   const TIdentMap* names = nullptr)
    {
        TPropertyInfo& p = Add(name, TPropKind::Integer);
        if (def)
            p.ordinalDefault = *def;
        p.intIdents = names;
        p.getOrd = [m](const TPersistentObject& o) { return std::int64_t(Self(o).*m); };
        p.setOrd = [m](TPersistentObject& o, std::int64_t v) { Self(o).*m = int(v); };
        return *this;
    }
    TPropertyTableBuilder& Int64(const QString& name, std::int64_t T::*m)
    {
        TPropertyInfo& p = Add(name, TPropKind::Int64);
        p.getOrd = [m](const TPersistentObject& o) { return Self(o).*m; };
        p.setOrd = [m](TPersistentObject& o, std::int64_t v) { Self(o).*m = v; };
        return *this;
    }
    TPropertyTableBuilder& Boolean(const QString& name, bool T::*m, std::optional<bool> def = {})
    {
        TPropertyInfo& p = Add(name, TPropKind::Boolean);
        if (def)
            p.ordinalDefault = *def ? 1 : 0;
        p.idents = {QStringLiteral("False"), QStringLiteral("True")};
        p.getOrd = [m](const TPersistentObject& o) { return std::int64_t(Self(o).*m ? 1 : 0); };
        p.setOrd = [m](TPersistentObject& o, std::int64_t v) { Self(o).*m = v != 0; };
        return *this;
    }
    template <class E>
    TPropertyTableBuilder& Enumeration(const QString& name, E T::*m, const QStringList& idents,
                                       std::optional<E> def = {})
    {
        TPropertyInfo& p = Add(name, TPropKind::Enumeration);
        if (def)
            p.ordinalDefault = std::int64_t(*def);
        p.idents = idents;
        p.getOrd = [m](const TPersistentObject& o) { return std::int64_t(Self(o).*m); };
        p.setOrd = [m](TPersistentObject& o, std::int64_t v) { Self(o).*m = E(v); };
        return *this;
    }
    TPropertyTableBuilder& Set(const QString& name, std::uint32_t T::*m, const QStringList& idents,
                               std::optional<std::uint32_t> def = {})
    {
        TPropertyInfo& p = Add(name, TPropKind::Set);
        if (def)
            p.ordinalDefault = *def;
        p.idents = idents;
        p.getOrd = [m](const TPersistentObject& o) { return std::int64_t(Self(o).*m); };
        p.setOrd = [m](TPersistentObject& o, std::int64_t v) { Self(o).*m = std::uint32_t(v); };
        return *this;
    }
    TPropertyTableBuilder& String(const QString& name, QString T::*m)
    {
        TPropertyInfo& p = Add(name, TPropKind::String);
        p.getString = [m](const TPersistentObject& o) { return Self(o).*m; };
        p.setString = [m](TPersistentObject& o, const QString& v) { Self(o).*m = v; };
        return *this;
    }
    // A string whose stored form differs from the value held in memory.
    TPropertyTableBuilder& String(const QString& name, std::function<QString(const T&)> get,
                                  std::function<void(T&, const QString&)> set)
    {
        TPropertyInfo& p = Add(name, TPropKind::String);
        p.getString = [get](const TPersistentObject& o) { return get(Self(o)); };
        p.setString = [set](TPersistentObject& o, const QString& v) { set(Self(o), v); };
        return *this;
    }
    TPropertyTableBuilder& Float(const QString& name, double T::*m)
    {
        TPropertyInfo& p = Add(name, TPropKind::Float);
        p.getFloat = [m](const TPersistentObject& o) { return Self(o).*m; };
        p.setFloat = [m](TPersistentObject& o, double v) { Self(o).*m = v; };
        return *this;
    }
    template <class S>
    TPropertyTableBuilder& SubObject(const QString& name, S T::*m)
    {
        TPropertyInfo& p = Add(name, TPropKind::SubObject);
        p.subObject = [m](TPersistentObject& o) -> TPersistentObject* { return &(Self(o).*m); };
        return *this;
    }
    TPropertyTableBuilder& StringList(const QString& name, QStringList T::*m)
    {
        TPropertyInfo& p = Add(name, TPropKind::StringList);
        p.getStrings = [m](const TPersistentObject& o) { return Self(o).*m; };
        p.setStrings = [m](TPersistentObject& o, const QStringList& v) { Self(o).*m = v; };
        return *this;
    }
    template <class C>
    TPropertyTableBuilder& Collection(const QString& name, C T::*m)
    {
        TPropertyInfo& p = Add(name, TPropKind::Collection);
        p.collection = [m](TPersistentObject& o) -> TCollectionBase* { return &(Self(o).*m); };
        return *this;
    }
    // Modifiers of the property added last.
    TPropertyTableBuilder& Stored(std::function<bool(const T&)> rule)
    {
        FProps.back().stored = [rule](const TPersistentObject& o) { return rule(Self(o)); };
        return *this;
    }
    TPropertyTableBuilder& NotStored()
    {
        FProps.back().stored = [](const TPersistentObject&) { return false; };
        return *this;
    }
    TPropertyTableBuilder& ReadOnly()
    {
        FProps.back().readOnly = true;
        return *this;
    }

    TPropertyTable Build() { return TPropertyTable(FClassName, std::move(FProps)); }

private:
    static T& Self(TPersistentObject& o) { return static_cast<T&>(o); }
    static const T& Self(const TPersistentObject& o) { return static_cast<const T&>(o); }
    TPropertyInfo& Add(const QString& name, TPropKind kind)
    {
        TPropertyInfo p;
        p.name = name;
        p.kind = kind;
        FProps.push_back(std::move(p));
        return FProps.back();
    }

    QString FClassName;
    std::vector<TPropertyInfo> FProps;
};

// ---------------------------------------------------------------------------
// Conversions

// The component's stored properties as an object tree (class name from its
// table, empty object name).
TOTObject ComponentToObject(const TPersistentObject& component);

// The object tree in the object-text form, byte for byte.
QByteArray ObjectToText(const TOTObject& object);

// The fixed notation of extended floats: 16 significant digits, 18 decimals.
QByteArray FormatExtended(double value);

// Parses object text. On success returns true and the whole tree. On a syntax
// error returns false with the message in *error; `object` then holds every
// property that was complete before the fault (nested values included).
bool ParseObjectText(const QByteArray& text, TOTObject& object, QString* error);

// Reports a property that is skipped while applying (unknown name, or a value
// that does not fit the property's kind). Loading goes on with the next one.
using TReaderErrorHandler = std::function<void(const QString& propertyName, const QString& message)>;

// Sets the component's properties from the tree (the root's class and object
// names are not compared), then calls Loaded().
void ApplyObject(TPersistentObject& component, const TOTObject& object,
                 const TReaderErrorHandler& onError = {});

// ---------------------------------------------------------------------------
// Files

enum class TSaveStep;  // core/backup_file.h
struct TSaveOptions;   // core/backup_file.h

// Writes the component as object text, atomically (temporary file, sync,
// rename). Raises EWriteError; the old file then stays as it was. The caller
// copies it to the backup afterwards (BackupFile).
void SaveComponentToTextFile(const TPersistentObject& component, const QString& fileName);
void SaveComponentToTextFile(const TPersistentObject& component, const QString& fileName,
                             const TSaveOptions& options);

enum class TLoadMode {
    // The whole text is parsed before anything is set; a syntax error sets nothing.
    WholeOrNothing,
    // Properties complete before a syntax error are set, then the error is raised.
    KeepReadSoFar,
};

// Loads object text into the component. Raises EStreamError when the file
// cannot be read and EParserError when the text cannot be parsed.
void LoadComponentFromTextFile(TPersistentObject& component, const QString& fileName,
                               TLoadMode mode = TLoadMode::WholeOrNothing,
                               const TReaderErrorHandler& onError = {});

// Reads at most this many bytes of a settings file; larger files are refused
// with a stream error instead of exhausting memory.
inline constexpr qint64 kMaxSettingsFileSize = 64 * 1024 * 1024;

} // namespace kelvoro
