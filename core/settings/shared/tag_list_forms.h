#pragma once
// TPMTagForms: what the tag-list windows take from the shared settings'
// start-up: windowpos.ini, where the windows keep their size. A tag-list
// window is translated by TranslateTagsListForm (core/gui/shared_forms.h).
// The tag lists' own class derives from it. Main thread.
#include <QString>

class QObject;

namespace kelvoro {

class TPMTagForms {
public:
    // The window-position file; empty (the default) turns the two routines
    // below into no-ops.
    static void SetWindowPosFile(const QString& fileName);
    static QString WindowPosFile();
    // Sets the window's width and height (its "size" property) from the
    // integer keys "W" and "H" of the section, its current size as default.
    // A missing file leaves the size unchanged.
    static void ReadFormPos(QObject* F, const QString& Section);
    // Writes the window's width under "W" and height under "H" in the
    // section and saves the file at once (other sections stay); a failure
    // is logged.
    static void WriteFormPos(QObject* F, const QString& Section);
};

} // namespace kelvoro
