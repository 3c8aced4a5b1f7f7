/*
 * Works on path text alone, never the disk: backslashes become slashes before separators are
 * trimmed or parts joined, and ".." stays as it is.
 */
#include "core/base/paths.h"

namespace kelvoro {

QString NormalizeSeparators(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

QString WithTrailingSeparator(const QString& folder)
{
    if (folder.isEmpty())
        return folder;
    QString f = WithoutTrailingSeparator(NormalizeSeparators(folder));
    // Stripping leaves the root as "/", which would become "//" below.
    if (f == QLatin1String("/"))
        return f;
    return f + QLatin1Char('/');
}

QString WithoutTrailingSeparator(const QString& path)
{
    QString p = NormalizeSeparators(path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString JoinPath(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return NormalizeSeparators(b);
    if (b.isEmpty())
        return NormalizeSeparators(a);
    QString left = NormalizeSeparators(a);
    QString right = NormalizeSeparators(b);
    while (left.size() > 1 && left.endsWith(QLatin1Char('/')))
        left.chop(1);
    // A leading slash does not make the second part absolute: "/a" and "/b" give "/a/b".
    while (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    if (left == QLatin1String("/"))
        return left + right;
    return left + QLatin1Char('/') + right;
}

QString JoinPath(const QString& a, const QString& b, const QString& c)
{
    return JoinPath(JoinPath(a, b), c);
}

QString FileNamePart(const QString& path)
{
    // The later separator of either kind wins; with none, i is -1 and mid(0) returns the whole
    // path.
    const int i = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(i + 1);
}

QString FolderPart(const QString& path)
{
    const int i = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // Keeping the separator in the cut makes "/a" give "/", not an empty folder.
    return i < 0 ? QString() : NormalizeSeparators(path.left(i + 1));
}

} // namespace kelvoro
