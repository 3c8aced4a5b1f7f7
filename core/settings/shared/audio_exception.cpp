/*
 * Builds audio errors whose text is kept as UTF-8 in std::runtime_error. Only the constructor
 * taking both a code and a message fills in placeholders: FormatWithCode walks the message once
 * and offers each single "%" to IntegerPlaceholder, which renders the code or returns 0 to have
 * the sign copied as text. Inserted values are not scanned again.
 */
#include "core/settings/shared/audio_exception.h"

namespace kelvoro {

namespace {

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// One integer placeholder at text[pos] == '%': "%[-][width][.precision]d|u|x|X".
// Returns its length and the code's text, or 0 when it is not one.
qsizetype IntegerPlaceholder(const QString& text, qsizetype pos, int code, QString& out)
{
    qsizetype i = pos + 1;
    bool left = false;
    if (i < text.size() && text.at(i) == QLatin1Char('-')) {
        left = true;
        ++i;
    }
    int width = 0;
    // Stopping at 1000 keeps the value below 10000, so it cannot overflow. In "%12345d" the loop
    // ends at 1234, the 5 is no valid kind, and the placeholder stays as text.
    while (i < text.size() && IsDigit(text.at(i)) && width < 1000)
        width = width * 10 + text.at(i++).digitValue();
    int precision = -1;
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        precision = 0;
        while (i < text.size() && IsDigit(text.at(i)) && precision < 1000)
            precision = precision * 10 + text.at(i++).digitValue();
    }
    if (i >= text.size())
        return 0;
    const QChar kind = text.at(i);
    QString digits;
    bool negative = false;
    if (kind == QLatin1Char('d')) {
        negative = code < 0;
        // Widened first, because -2147483648 has no positive counterpart in int.
        digits = QString::number(qAbs(qint64(code)));
    } else if (kind == QLatin1Char('u')) {
        // A negative code wraps: -1 gives 4294967295 here and "ffffffff" for "%x".
        digits = QString::number(quint32(code));
    } else if (kind == QLatin1Char('x') || kind == QLatin1Char('X')) {
        digits = QString::number(quint32(code), 16);
        digits = kind == QLatin1Char('X') ? digits.toUpper() : digits;
    } else {
        return 0;
    }
    // Precision counts digits without the sign, width counts everything: "%6.3d" with -5 gives
    // "005", then "-005", then two leading spaces.
    if (precision > digits.size())
        digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
    if (negative)
        digits.prepend(QLatin1Char('-'));
    if (width > digits.size()) {
        const QString pad(width - digits.size(), QLatin1Char(' '));
        digits = left ? digits + pad : pad + digits;
    }
    out = digits;
    // Includes the "%" itself, so "%d" gives 2.
    return i + 1 - pos;
}

QString FormatWithCode(const QString& message, int code)
{
    QString result;
    result.reserve(message.size() + 8);
    for (qsizetype i = 0; i < message.size();) {
        const QChar c = message.at(i);
        if (c != QLatin1Char('%')) {
            result += c;
            ++i;
            continue;
        }
        if (i + 1 < message.size() && message.at(i + 1) == QLatin1Char('%')) {
            result += QLatin1Char('%');
            i += 2;
            continue;
        }
        QString value;
        if (const qsizetype length = IntegerPlaceholder(message, i, code, value)) {
            result += value;
            i += length;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

} // namespace

EAudioException::EAudioException(const QString& message) : std::runtime_error(message.toStdString()) {}

EAudioException::EAudioException(int AErrCode)
    : std::runtime_error(QStringLiteral("AudioException Code %1").arg(AErrCode).toStdString()), FErrCode(AErrCode)
{
}

EAudioException::EAudioException(int AErrCode, const QString& AMessage)
    : std::runtime_error(FormatWithCode(AMessage, AErrCode).toStdString()), FErrCode(AErrCode)
{
}

} // namespace kelvoro
