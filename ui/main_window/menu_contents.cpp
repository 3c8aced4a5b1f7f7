/*
 * Turns the folders of languages and styles into menu items. Both list functions walk
 * SortedEntries, read each candidate's file and skip what does not pass, so apart from the system
 * style an item stands for a file that was just read. No state is kept, so a new call sees the
 * folders as they are then.
 */
#include "ui/main_window/menu_contents.h"

#include "core/base/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kelvoro {

namespace {

// A missing root gives an empty list, which leaves no languages, or only the system style.
QFileInfoList SortedEntries(const QString& root, QDir::Filters filters)
{
    QDir dir(root);
    if (!dir.exists())
        return {};
    return dir.entryInfoList(filters | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// The first line of a text file in the encoding of its byte-order mark, else UTF-8.
QString FirstLine(const QByteArray& data)
{
    const auto encoding = QStringConverter::encodingForData(data);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(data);
    if (!text.isEmpty() && text.front() == QChar(0xFEFF))
        text.remove(0, 1);
    // Without a line feed the whole text is the line. A carriage return before the line feed is
    // cut off below.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    QString line = end < 0 ? text : text.left(end);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

} // namespace

QList<TLanguageMenuItem> LanguageMenuItems(const QString& langRoot, const QString& langDir, QStringList* problems)
{
    QList<TLanguageMenuItem> items;
    for (const QFileInfo& folder : SortedEntries(langRoot, QDir::Dirs)) {
        const QString nameFile = JoinPath(folder.absoluteFilePath(), QStringLiteral("name"));
        if (!QFileInfo(nameFile).isFile())
            continue;
        QFile f(nameFile);
        QByteArray data;
        if (f.open(QIODevice::ReadOnly))
            data = f.readAll();
        // Catches a failed open as well as an error while reading. A readable but empty file
        // passes and is skipped below without a problem entry.
        if (!f.isOpen() || f.error() != QFileDevice::NoError) {
            if (problems)
                *problems << QStringLiteral("Cannot read %1: %2").arg(nameFile, f.errorString());
            continue;
        }
        const QString caption = FirstLine(data).trimmed();
        if (caption.isEmpty())
            continue;
        items << TLanguageMenuItem{folder.fileName(), caption,
                                   folder.fileName().compare(langDir, Qt::CaseInsensitive) == 0};
    }
    return items;
}

std::optional<QString> ReadStyleFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.suffix().compare(QLatin1String("qss"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the data an error, instead of a state kept
    // for a next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString sheet = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    if (!sheet.isEmpty() && sheet.front() == QChar(0xFEFF))
        sheet.remove(0, 1);
    return sheet;
}

QList<TStyleMenuItem> StyleMenuItems(const QString& styleRoot, const QString& styleName)
{
    QList<TStyleMenuItem> items;
    items << TStyleMenuItem{QString::fromLatin1(kSystemStyleCaption), QString(), styleName.isEmpty()};
    // Lets at most one item be checked. If styleName matches no listed file, none is.
    bool checkedOne = styleName.isEmpty();
    for (const QFileInfo& file : SortedEntries(styleRoot, QDir::Files)) {
        const QString path = file.absoluteFilePath();
        if (!IsValidStyleFile(path))
            continue;
        const bool checked = !checkedOne && path.compare(NormalizeSeparators(styleName), Qt::CaseInsensitive) == 0;
        checkedOne = checkedOne || checked;
        items << TStyleMenuItem{file.completeBaseName(), path, checked};
    }
    return items;
}

} // namespace kelvoro
