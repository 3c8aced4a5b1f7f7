#pragma once
// KeyTableBuilder: builds the key tables of the shared settings classes.
//
// It lays the keys out in stream order like TPropertyTableBuilder (whose
// kinds it reuses) and adds what the shared files need beyond them: a base
// class's keys first (Inherit), single-precision and unsigned keys, integer
// keys behind accessors, colours with the framework's names, string lists
// with their own setter, and secrets stored protected.
#include "core/persist/object_text.h"
#include "platform/os/secrets.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kelvoro {

template <class T>
class KeyTableBuilder {
public:
    // The keys of a base class come first, in their order.
    KeyTableBuilder& Inherit(const TPropertyTable& base)
    {
        for (const TPropertyInfo& p : base.Properties())
            FProps.push_back(p);
        return *this;
    }

    KeyTableBuilder& Integer(const QString& name, int T::*m, std::optional<int> def = {})
    {
        return Take(One().Integer(name, m, def));
    }
    // A TColor key, written by the framework's colour name when it has one.
    KeyTableBuilder& Color(const QString& name, int T::*m, std::optional<int> def = {})
    {
        return Take(One().Integer(name, m, def, &ColorIdentMap()));
    }
    // An integer key read and written through accessors.
    KeyTableBuilder& Integer(const QString& name, std::function<int(const T&)> get, std::function<void(T&, int)> set,
                             std::optional<int> def = {})
    {
        TPropertyInfo p = Make(name, TPropKind::Integer);
        if (def)
            p.ordinalDefault = *def;
        p.getOrd = [get](const TPersistentObject& o) { return std::int64_t(get(Self(o))); };
        p.setOrd = [set](TPersistentObject& o, std::int64_t v) { set(Self(o), int(v)); };
        FProps.push_back(std::move(p));
        return *this;
    }
    // An unsigned 32-bit key (written as a decimal number).
    KeyTableBuilder& Cardinal(const QString& name, std::uint32_t T::*m, std::optional<std::uint32_t> def = {})
    {
        TPropertyInfo p = Make(name, TPropKind::Integer);
        if (def)
            p.ordinalDefault = std::int64_t(*def);
        p.getOrd = [m](const TPersistentObject& o) { return std::int64_t(Self(o).*m); };
        p.setOrd = [m](TPersistentObject& o, std::int64_t v) { Self(o).*m = std::uint32_t(v); };
        FProps.push_back(std::move(p));
        return *this;
    }
    KeyTableBuilder& Int64(const QString& name, std::int64_t T::*m) { return Take(One().Int64(name, m)); }
    KeyTableBuilder& Boolean(const QString& name, bool T::*m, std::optional<bool> def = {})
    {
        return Take(One().Boolean(name, m, def));
    }
    // A Boolean key read and written through accessors.
    KeyTableBuilder& Boolean(const QString& name, std::function<bool(const T&)> get, std::function<void(T&, bool)> set,
                             std::optional<bool> def = {})
    {
        TPropertyInfo p = Make(name, TPropKind::Boolean);
        if (def)
            p.ordinalDefault = *def ? 1 : 0;
        p.idents = {QStringLiteral("False"), QStringLiteral("True")};
        p.getOrd = [get](const TPersistentObject& o) { return std::int64_t(get(Self(o)) ? 1 : 0); };
        p.setOrd = [set](TPersistentObject& o, std::int64_t v) { set(Self(o), v != 0); };
        FProps.push_back(std::move(p));
        return *this;
    }
    template <class E>
    KeyTableBuilder& Enumeration(const QString& name, E T::*m, const QStringList& idents, std::optional<E> def = {})
    {
        return Take(One().Enumeration(name, m, idents, def));
    }
    KeyTableBuilder& Set(const QString& name, std::uint32_t T::*m, const QStringList& idents,
                         std::optional<std::uint32_t> def = {})
    {
        return Take(One().Set(name, m, idents, def));
    }
    KeyTableBuilder& String(const QString& name, QString T::*m) { return Take(One().String(name, m)); }
    KeyTableBuilder& String(const QString& name, std::function<QString(const T&)> get,
                            std::function<void(T&, const QString&)> set)
    {
        return Take(One().String(name, std::move(get), std::move(set)));
    }
    // A password or access key: plain in memory, protected in the file
    // (platform/os/secrets.h); a plain value found in an older file is read.
    KeyTableBuilder& Secret(const QString& name, QString T::*m)
    {
        return String(
            name, [m](const T& o) { return ProtectSecret(o.*m); },
            [m](T& o, const QString& v) { o.*m = UnprotectSecret(v); });
    }
    KeyTableBuilder& Float(const QString& name, double T::*m) { return Take(One().Float(name, m)); }
    // A single-precision key: written as the extended value of the float,
    // read values are rounded to single precision.
    KeyTableBuilder& Single(const QString& name, float T::*m)
    {
        TPropertyInfo p = Make(name, TPropKind::Float);
        p.getFloat = [m](const TPersistentObject& o) { return double(Self(o).*m); };
        p.setFloat = [m](TPersistentObject& o, double v) { Self(o).*m = float(v); };
        FProps.push_back(std::move(p));
        return *this;
    }
    template <class S>
    KeyTableBuilder& SubObject(const QString& name, S T::*m)
    {
        return Take(One().SubObject(name, m));
    }
    // A string list ("Name.Strings = (...)"), written only when it holds
    // lines, as the framework writes its string lists.
    KeyTableBuilder& StringList(const QString& name, QStringList T::*m)
    {
        Take(One().StringList(name, m));
        return Stored([m](const T& o) { return !(o.*m).isEmpty(); });
    }
    // The same for a list whose setter keeps an order or drops duplicates.
    KeyTableBuilder& StringList(const QString& name, QStringList T::*m, std::function<void(T&, const QStringList&)> set)
    {
        TPropertyInfo p = Make(name, TPropKind::StringList);
        p.getStrings = [m](const TPersistentObject& o) { return Self(o).*m; };
        p.setStrings = [set](TPersistentObject& o, const QStringList& v) { set(Self(o), v); };
        FProps.push_back(std::move(p));
        return Stored([m](const T& o) { return !(o.*m).isEmpty(); });
    }
    template <class C>
    KeyTableBuilder& Collection(const QString& name, C T::*m)
    {
        return Take(One().Collection(name, m));
    }

    // Modifiers of the key added last.
    KeyTableBuilder& Stored(std::function<bool(const T&)> rule)
    {
        FProps.back().stored = [rule](const TPersistentObject& o) { return rule(Self(o)); };
        return *this;
    }
    // The names an integer key is written by when its value has one.
    KeyTableBuilder& Names(const TIdentMap& map)
    {
        FProps.back().intIdents = &map;
        return *this;
    }
    KeyTableBuilder& NotStored()
    {
        FProps.back().stored = [](const TPersistentObject&) { return false; };
        return *this;
    }

    TPropertyTable Build(const QString& className) { return TPropertyTable(className, std::move(FProps)); }

private:
    static T& Self(TPersistentObject& o) { return static_cast<T&>(o); }
    static const T& Self(const TPersistentObject& o) { return static_cast<const T&>(o); }
    static TPropertyTableBuilder<T> One() { return TPropertyTableBuilder<T>(QString()); }
    static TPropertyInfo Make(const QString& name, TPropKind kind)
    {
        TPropertyInfo p;
        p.name = name;
        p.kind = kind;
        return p;
    }
    KeyTableBuilder& Take(TPropertyTableBuilder<T>& one)
    {
        const TPropertyTable t = one.Build();
        FProps.push_back(t.Properties().front());
        return *this;
    }

    std::vector<TPropertyInfo> FProps;
};

} // namespace kelvoro
