/*
 * Walks the form's widget tree depth first and turns on Tab focus for each TVXStaticText below it,
 * derived labels included.
 */
#include "ui/controls/screen_reader.h"

#include "ui/controls/static_text.h"

namespace kelvoro {

namespace {

void EnableTexts(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Skipping a window here skips its whole subtree too.
        if (!w || w->isWindow())
            continue;
        if (auto* text = qobject_cast<TVXStaticText*>(w))
            text->SetTabStop(true);
        EnableTexts(w);
    }
}

} // namespace

void TAcc::Enable(QWidget* form)
{
    if (form)
        EnableTexts(form);
}

} // namespace kelvoro
