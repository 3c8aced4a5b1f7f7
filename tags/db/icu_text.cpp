/*
 * Wraps ICU collation, string search and lower-casing for Qt strings. The pattern match strips the
 * outer "%" signs and then asks the collator for equality or for the first or last match, whose
 * position decides whether the value starts or ends with the text. Lower-casing needs no collator
 * and works straight from the default locale.
 */
#include "tags/db/icu_text.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <QByteArray>

#include <stdexcept>

namespace kelvoro {

namespace {

// The pointer belongs to s: it is valid only while that string lives and is not changed.
const UChar* U(const QString& s) { return reinterpret_cast<const UChar*>(s.utf16()); }

} // namespace

namespace {

// The locale for comparing: the user's, except the POSIX one ("C"), whose
// collation tells every letter and its case apart; the root rules instead.
const char* CollationLocale()
{
    const char* locale = uloc_getDefault();
    return (qstrnicmp(locale, "en_US_POSIX", 11) == 0 || qstricmp(locale, "c") == 0) ? "" : locale;
}

} // namespace

TIcuCollator::TIcuCollator(bool numeric)
{
    // A locale that ICU cannot open falls back to the root rules; the constructor throws only if
    // these fail too, so a finished object always has a collator.
    UErrorCode status = U_ZERO_ERROR;
    FCollator = ucol_open(CollationLocale(), &status);
    if (U_FAILURE(status) || !FCollator) {
        status = U_ZERO_ERROR;
        FCollator = ucol_open("", &status);
    }
    if (U_FAILURE(status) || !FCollator)
        throw std::runtime_error("ICU collator unavailable");
    ucol_setStrength(FCollator, UCOL_PRIMARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(FCollator, UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, &status);
}

TIcuCollator::~TIcuCollator()
{
    if (FCollator)
        ucol_close(FCollator);
}

int TIcuCollator::CompareUtf8(const char* a, int na, const char* b, int nb) const
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(FCollator, a, na, b, nb, &status);
    if (U_FAILURE(status))
        return 0;
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

bool TIcuCollator::Equal(const QString& a, const QString& b) const
{
    return ucol_strcoll(FCollator, U(a), int32_t(a.size()), U(b), int32_t(b.size())) == UCOL_EQUAL;
}

bool TIcuCollator::Find(const QString& what, const QString& text, bool last, int& start, int& length) const
{
    // ICU's search refuses an empty pattern or text, so both are settled first. Empty what matches
    // with length 0, at the end of text for a last match, which keeps the "ends with" test true.
    if (what.isEmpty()) {
        start = last ? int(text.size()) : 0;
        length = 0;
        return true;
    }
    if (text.isEmpty())
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UStringSearch* search = usearch_openFromCollator(U(what), int32_t(what.size()), U(text), int32_t(text.size()),
                                                     FCollator, nullptr, &status);
    if (U_FAILURE(status) || !search)
        return false;
    const int32_t pos = last ? usearch_last(search, &status) : usearch_first(search, &status);
    const bool found = U_SUCCESS(status) && pos != USEARCH_DONE;
    if (found) {
        start = pos;
        // The matched length can differ from what.size(), since an accent may be a separate
        // combining character in one of the texts.
        length = usearch_getMatchedLength(search);
    }
    usearch_close(search);
    return found;
}

bool TIcuCollator::FindFirst(const QString& what, const QString& text, int& start, int& length) const
{
    return Find(what, text, false, start, length);
}

bool TIcuCollator::FindLast(const QString& what, const QString& text, int& start, int& length) const
{
    return Find(what, text, true, start, length);
}

bool AccentInsensitiveLike(const TIcuCollator& collator, const QString& pattern, const QString& value)
{
    QString rest = pattern;
    // A lone "%" counts as leading only; the empty rest then matches at the end of any value.
    const bool leading = rest.startsWith(QLatin1Char('%'));
    if (leading)
        rest.remove(0, 1);
    const bool trailing = rest.endsWith(QLatin1Char('%'));
    if (trailing)
        rest.chop(1);
    int start = 0;
    int length = 0;
    if (leading && trailing)
        return collator.FindFirst(rest, value, start, length);
    if (trailing)
        return collator.FindFirst(rest, value, start, length) && start == 0;
    if (leading)
        return collator.FindLast(rest, value, start, length) && start + length == value.size();
    return collator.Equal(rest, value);
}

QString UnicodeLower(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), U(text), int32_t(text.size()),
                             uloc_getDefault(), &status);
    // Lower case can be longer than the source, as one letter may become several units. ICU then
    // reports the needed length in n, and the second call has room for it.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(n);
        status = U_ZERO_ERROR;
        n = u_strToLower(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), U(text), int32_t(text.size()),
                         uloc_getDefault(), &status);
    }
    if (U_FAILURE(status))
        return text.toLower();
    out.resize(n);
    return out;
}

} // namespace kelvoro
