#pragma once
// Path helpers. Paths are built with "/"; stored values that carry "\" are
// accepted and turned into "/". Folder paths end with a separator.
#include <QString>

namespace kelvoro {

// "\" → "/".
QString NormalizeSeparators(const QString& path);
// The folder path with exactly one trailing "/" (an empty path stays empty).
QString WithTrailingSeparator(const QString& folder);
// The path without trailing separators ("/" itself stays "/").
QString WithoutTrailingSeparator(const QString& path);
// Joins parts with single separators: JoinPath("/a/", "b", "c.txt") = "/a/b/c.txt".
QString JoinPath(const QString& a, const QString& b);
QString JoinPath(const QString& a, const QString& b, const QString& c);
// The file-name part (after the last "/" or "\"), and the folder part with its trailing "/".
QString FileNamePart(const QString& path);
QString FolderPart(const QString& path);

} // namespace kelvoro
