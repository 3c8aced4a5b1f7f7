#pragma once
// TranslateSharedForm, TranslateTagsListForm, ApplyDefaultFormFont: the
// windows shared with the sibling product take their texts from the shared
// language file (GetSharedLangFileName, core/settings/shared) and the
// program's default font. Main thread.
#include <QString>

class QObject;

namespace kelvoro {

// Translates a shared window from the section of the shared lang.ini
// (property "Caption").
void TranslateSharedForm(QObject* Form, const QString& Section, bool IncludeFrames);
// Translates a tag-list window from the shared lang.ini's "TagsList.Captions".
void TranslateTagsListForm(QObject* Form);
// Gives a shared window the program's default font (SetDefaultFormFont);
// anything that is not a widget is left alone.
void ApplyDefaultFormFont(QObject* Form);

} // namespace kelvoro
