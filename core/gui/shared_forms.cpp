/*
 * Thin wrappers that choose the language file, section and property for shared windows and leave
 * the work to TranslateComponent and SetDefaultFormFont.
 */
#include "core/gui/shared_forms.h"

#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/settings/shared/shared_settings.h"

#include <QWidget>

namespace kelvoro {

void TranslateSharedForm(QObject* Form, const QString& Section, bool IncludeFrames)
{
    TranslateComponent(Form, GetSharedLangFileName(QString()), Section, QStringLiteral("Caption"), IncludeFrames);
}

void TranslateTagsListForm(QObject* Form)
{
    TranslateComponent(Form, GetSharedLangFileName(QStringLiteral("lang.ini")), QStringLiteral("TagsList.Captions"),
                       QStringLiteral("Caption"), false);
}

void ApplyDefaultFormFont(QObject* Form)
{
    // A null Form fails the cast as well, so it is ignored like a non-widget.
    if (auto* w = qobject_cast<QWidget*>(Form))
        SetDefaultFormFont(w);
}

} // namespace kelvoro
