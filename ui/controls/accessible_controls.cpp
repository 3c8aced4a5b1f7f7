/*
 * Connects the input controls to the accessibility layer. Each constructor makes sure the factory
 * is installed, and SetAssociateLabel() ties a label to its control in both directions: the
 * control reads its name from the label, and the label's shortcut focuses the control.
 */
#include "ui/controls/accessible_controls.h"

#include "ui/controls/accessibility.h"

namespace kelvoro {

void TAccessibleInput::SetAssociateLabel(QLabel* label)
{
    // The old label is released only if it still points here; one since given to another control
    // keeps that link.
    if (FAssociateLabel && FAssociateLabel->buddy() == FSelf)
        FAssociateLabel->setBuddy(nullptr);
    FAssociateLabel = label;
    if (label)
        label->setBuddy(FSelf);
    NotifyAccessibleNameChanged(FSelf);
}

TVXEdit::TVXEdit(QWidget* parent) : QLineEdit(parent), TAccessibleInput(this)
{
    InstallAccessibleControls();
}

TVXComboBox::TVXComboBox(QWidget* parent) : QComboBox(parent), TAccessibleInput(this)
{
    InstallAccessibleControls();
}

TVXNumberBox::TVXNumberBox(QWidget* parent) : QDoubleSpinBox(parent), TAccessibleInput(this)
{
    InstallAccessibleControls();
    setDecimals(0);
}

TVXTrackBar::TVXTrackBar(QWidget* parent) : TVXTrackBar(Qt::Horizontal, parent) {}

TVXTrackBar::TVXTrackBar(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent), TAccessibleInput(this)
{
    InstallAccessibleControls();
}

QString TVXTrackBar::AccessibleValueText()
{
    QString value = QString::number(this->value());
    // The handler receives the position already written as text, such as "42", so leaving it alone
    // is a valid answer.
    if (FOnGetAccessibleValue)
        FOnGetAccessibleValue(this, value);
    return value;
}

TVXButtonAcc::TVXButtonAcc(QWidget* parent) : QPushButton(parent)
{
    InstallAccessibleControls();
}

TVXButtonAcc::TVXButtonAcc(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    InstallAccessibleControls();
}

} // namespace kelvoro
