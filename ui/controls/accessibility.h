#pragma once
// How the program's own controls present themselves to screen readers: one
// QAccessible factory that gives each of them an interface with the name,
// role, value and states a screen reader reads (through AT-SPI on Linux).
//
//   control            role          name                                value
//   TVXEdit            EditableText  label text, else accessibleName      the text (masked: none)
//   TVXComboBox        ComboBox      label text, else accessibleName      the shown text
//   TVXNumberBox       SpinBox       label text, else accessibleName      the text as displayed
//   TVXTrackBar        Slider        label text, else accessibleName      the position (may be replaced)
//   TVXButtonAcc       PushButton    its text ("..." → "Select"), else its tool tip
//   TVXStaticText      StaticText    "<description> <caption>", else the caption, else objectName
//   TVXURLLabel        Link          as the static text
//
// States are the controls' real ones (focused, focusable, disabled, ...).
// Buttons and links can be pressed through accessibility. Main thread only.
#include <QString>

class QObject;
class QPushButton;
class QWidget;

namespace kelvoro {

class TVXCustomStaticText;

// Installs the factory once; the controls' constructors call it.
void InstallAccessibleControls();

// Tells screen readers that the object's name changed (no cost while no
// accessibility client is active).
void NotifyAccessibleNameChanged(QObject* object);

// A label text without its shortcut markers: "&&" → "&", "&x" → "x".
QString StripAccelerator(const QString& text);

// The naming rules of the table above.
QString InputControlAccessibleName(const QWidget* control);
QString StaticTextAccessibleName(const TVXCustomStaticText* text);
QString ButtonAccessibleName(const QPushButton* button);

} // namespace kelvoro
