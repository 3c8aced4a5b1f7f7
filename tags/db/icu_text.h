#pragma once
// Text rules of the track database's SQLite functions, done by ICU in the
// user's locale: the "NOCASEACC" collation (letter case and accents
// ignored, digits compared as numbers), the two-argument like (a value
// containing, starting or ending with a text, or equal to it, ignoring case
// and accents) and the Unicode lower case of LCASE and of search texts.
#include <QString>

#include <memory>

struct UCollator;

namespace kelvoro {

// A collator at primary strength (case and accents ignored) for the
// default locale. One object per connection: ICU collators are not to be
// shared between threads while they compare.
class TIcuCollator {
public:
    explicit TIcuCollator(bool numeric);
    ~TIcuCollator();
    TIcuCollator(const TIcuCollator&) = delete;
    TIcuCollator& operator=(const TIcuCollator&) = delete;

    // <0, 0 or >0, comparing UTF-8 texts.
    int CompareUtf8(const char* a, int na, const char* b, int nb) const;
    bool Equal(const QString& a, const QString& b) const;
    // The first and last match of what in text at this strength: the start
    // and length of the match (in UTF-16 units), false when none.
    bool FindFirst(const QString& what, const QString& text, int& start, int& length) const;
    bool FindLast(const QString& what, const QString& text, int& start, int& length) const;

private:
    bool Find(const QString& what, const QString& text, bool last, int& start, int& length) const;
    UCollator* FCollator = nullptr;
};

// like(pattern, value) without an escape character: one leading and one
// trailing "%" are stripped; both gone: value contains the rest; only the
// trailing one: value starts with it; only the leading one: value ends with
// it; none: value equals the pattern. Other "%" and every "_" are ordinary
// characters. Comparisons ignore case and accents.
bool AccentInsensitiveLike(const TIcuCollator& collator, const QString& pattern, const QString& value);

// The text in lower case by the Unicode rules of the default locale.
QString UnicodeLower(const QString& text);

} // namespace kelvoro
