#pragma once
// Starting the program with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Kelvoro_<UID>.desktop (~/.config when the
// variable is unset or not absolute) whose Exec line runs this executable.
// Main thread.
#include <QString>

#include <stdexcept>

namespace kelvoro {

// An autostart entry that could not be written or removed; the message says
// which file and why.
class EAutostartError : public std::runtime_error {
public:
    explicit EAutostartError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// The folder the desktop session reads autostart entries from.
QString AutostartFolder();
// The entry of this instance: "Kelvoro_" + InstanceUID + ".desktop"
// ("Kelvoro_.desktop" without a UID, or with one that is not a plain name).
QString AutostartFileName();

// The Exec value that runs program with no arguments: the path in double
// quotes with the characters the Desktop Entry rules reserve escaped (", `,
// $ and \ inside the quotes, % doubled, then the string escapes), so no
// path can add arguments or field codes.
QString DesktopExecLine(const QString& program);

// True when this instance's entry exists.
bool IsAutostartEnabled();

// Removes every entry of the folder whose Exec runs program (compared without
// regard to letter case), under any name; then, with enable, writes this
// instance's entry for program. Raises EAutostartError when an entry cannot
// be written or removed.
void UpdateAutostart(bool enable, const QString& program);

} // namespace kelvoro
