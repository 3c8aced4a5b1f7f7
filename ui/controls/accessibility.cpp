/*
 * Answers Qt's accessibility queries for the program's own controls. The installed factory tests
 * the type of the object asked about and wraps it in an adapter, which keeps no copy of the
 * control's state but reads the live widget at each call. The input adapters share one text()
 * method and differ in ValueText(); what goes beyond text and state, such as caret access or a
 * numeric range, is reached through interface_cast(). The naming functions at the top hold the
 * name rules, and the adapters call them whenever a name is asked for.
 */
#include "ui/controls/accessibility.h"

#include "ui/controls/accessible_controls.h"
#include "ui/controls/static_text.h"
#include "ui/controls/url_label.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>

#include <mutex>

namespace kelvoro {

// Copies the text in one pass. A doubled marker adds one "&" and skips its partner, so the partner
// is not taken as a new marker; a single one is dropped, also at the very end. "Cut && P&aste"
// gives "Cut & Paste".
QString StripAccelerator(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out.append(QLatin1Char('&'));
                ++i;
            }
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

QString InputControlAccessibleName(const QWidget* control)
{
    // TAccessibleInput is no QObject and no base of QWidget, so only dynamic_cast can cross from
    // one to the other. It gives null for a null control and for other widgets, which then go on
    // to the last line. A label that is set decides the name even when its text is empty.
    if (const auto* input = dynamic_cast<const TAccessibleInput*>(control)) {
        if (const QLabel* label = input->AssociateLabel())
            return StripAccelerator(label->text());
    }
    return control ? control->accessibleName() : QString();
}

QString StaticTextAccessibleName(const TVXCustomStaticText* text)
{
    if (!text)
        return {};
    QString name = text->Caption();
    // Only TVXStaticText has a description to put in front; a link derived from the common base
    // alone keeps its caption. The object name is used only when caption and description are both
    // empty.
    if (const auto* described = qobject_cast<const TVXStaticText*>(text)) {
        if (!described->AccessibleDescription().isEmpty())
            name = described->AccessibleDescription() + QLatin1Char(' ') + name;
    }
    return name.isEmpty() ? text->objectName() : name;
}

QString ButtonAccessibleName(const QPushButton* button)
{
    if (!button)
        return {};
    const QString caption = StripAccelerator(button->text());
    // The test comes after stripping, so a shortcut marker in the text does not hide the match.
    // Three dots alone would tell a listener nothing about the button.
    if (caption == QLatin1String("..."))
        return QStringLiteral("Select");
    if (!caption.isEmpty())
        return caption;
    return button->toolTip();
}

namespace {

// ---- The four input controls ----------------------------------------------

class AccessibleInput : public QAccessibleWidget {
public:
    AccessibleInput(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    // Name, description and value are answered here for all input controls; the rest, such as help
    // text, stays with Qt. The value goes through the virtual ValueText(), so a subclass decides
    // what may be read out.
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return InputControlAccessibleName(widget());
        case QAccessible::Description:
            return widget()->accessibleDescription();
        case QAccessible::Value:
            return ValueText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

protected:
    virtual QString ValueText() const = 0;
};

class AccessibleEdit : public AccessibleInput,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit AccessibleEdit(TVXEdit* w) : AccessibleInput(w, QAccessible::EditableText) {}

    // The two text interfaces are separate base subobjects at their own addresses. The cast must
    // therefore happen before the pointer turns into void*, or the caller would use the wrong
    // virtual table.
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return AccessibleInput::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = AccessibleInput::state();
        s.editable = !Edit()->isReadOnly();
        s.readOnly = Edit()->isReadOnly();
        s.passwordEdit = Edit()->IsMasked();
        s.selectableText = !Edit()->IsMasked();
        return s;
    }

    // Text interface: a masked edit shows a screen reader nothing of its text.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // A line edit has at most one selection, so index 0 is the only valid one. The end is
        // exclusive: with "cd" selected in "abcdef" the result is 2 and 4. Any other case leaves
        // both at 0.
        if (index == 0 && !Edit()->IsMasked() && Edit()->hasSelectedText()) {
            *start = Edit()->selectionStart();
            *end = *start + Edit()->selectionLength();
        }
    }
    int selectionCount() const override { return !Edit()->IsMasked() && Edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            Edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        // The accessibility call gives a start and an end, QLineEdit wants a start and a length: 2
        // and 5 become setSelection(2, 3).
        if (index == 0)
            Edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return Edit()->IsMasked() ? 0 : Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        if (Edit()->IsMasked() || start > end)
            return {};
        // The end is exclusive here too, and mid() cuts a range that runs past the text: 3 to 10
        // of "abcdef" returns "def".
        return Edit()->text().mid(start, end - start);
    }
    // Reporting the real count would give away the length of a masked text, so it reads as empty.
    int characterCount() const override { return Edit()->IsMasked() ? 0 : int(Edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        if (Edit()->IsMasked())
            return {};
        const QString t = Edit()->text();
        // An offset equal to the text size is valid: it is the place after the last character,
        // where the caret can stand. It has no character to measure and gets a width of 1 below.
        if (offset < 0 || offset > t.size())
            return {};
        const QFontMetrics fm(Edit()->font());
        const QRect cursor = Edit()->CursorRect();
        const int current = Edit()->cursorPosition();
        // Positions are measured from the drawn caret, not from the left edge, so a text scrolled
        // sideways needs no extra correction. With the caret at 5 and offset 2, the width of
        // characters 2 to 4 is subtracted; with offset 8, the width of 5 to 7 is added.
        int x = cursor.center().x();
        if (offset >= current)
            x += fm.horizontalAdvance(t.mid(current, offset - current));
        else
            x -= fm.horizontalAdvance(t.mid(offset, current - offset));
        const int w = offset < t.size() ? fm.horizontalAdvance(t.at(offset)) : 1;
        return {Edit()->mapToGlobal(QPoint(x, cursor.top())), QSize(w, cursor.height())};
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        if (Edit()->IsMasked())
            return -1;
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int end) override { Edit()->setCursorPosition(end); }
    // The whole text counts as one run without attributes, so the range is the same for every
    // offset.
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        Q_UNUSED(offset);
        return {};
    }

    // Editable text interface.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Inserting and deleting both end here, as an empty range or an empty replacement, so the
    // read-only check covers all three. Replacing 1 to 3 of "abcd" with "X" gives "aXd".
    void replaceText(int start, int end, const QString& text) override
    {
        if (Edit()->isReadOnly() || start < 0 || end < start)
            return;
        QString t = Edit()->text();
        t.replace(start, end - start, text);
        Edit()->setText(t);
    }

protected:
    QString ValueText() const override { return Edit()->IsMasked() ? QString() : Edit()->text(); }

private:
    TVXEdit* Edit() const { return static_cast<TVXEdit*>(widget()); }
};

class AccessibleCombo : public AccessibleInput {
public:
    explicit AccessibleCombo(TVXComboBox* w) : AccessibleInput(w, QAccessible::ComboBox) {}

    // The popup list is child 0 and the line edit, present only while the combo is editable, is
    // child 1. childCount(), child() and indexOfChild() must agree on this numbering, or a screen
    // reader loses its place when it moves between parent and child.
    int childCount() const override { return Combo()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Combo()->view());
        if (index == 1 && Combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // Children are compared by the widget behind them, so the answer does not depend on which
        // interface object the caller holds.
        if (child->object() == Combo()->view())
            return 0;
        if (Combo()->lineEdit() && child->object() == Combo()->lineEdit())
            return 1;
        return -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = AccessibleInput::state();
        s.expandable = true;
        s.expanded = Combo()->view()->isVisible();
        s.editable = Combo()->isEditable();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + AccessibleInput::actionNames();
    }
    void doAction(const QString& action) override
    {
        // Press is accepted as well as show-menu, and both open the list.
        if (action == showMenuAction() || action == pressAction())
            Combo()->showPopup();
        else
            AccessibleInput::doAction(action);
    }

protected:
    QString ValueText() const override
    {
        return Combo()->lineEdit() ? Combo()->lineEdit()->text() : Combo()->currentText();
    }

private:
    TVXComboBox* Combo() const { return static_cast<TVXComboBox*>(widget()); }
};

// A control with a numeric range: its value also through the value interface.
template <class Control>
class AccessibleRangeInput : public AccessibleInput, public QAccessibleValueInterface {
public:
    AccessibleRangeInput(Control* w, QAccessible::Role role) : AccessibleInput(w, role) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return AccessibleInput::interface_cast(t);
    }
    QVariant currentValue() const override { return C()->value(); }
    void setCurrentValue(const QVariant& value) override
    {
        // The target type is taken from the control's own value(): double for the number box, int
        // for the track bar. The variant is converted to it before the setter runs.
        C()->setValue(value.value<decltype(C()->value())>());
    }
    QVariant maximumValue() const override { return C()->maximum(); }
    QVariant minimumValue() const override { return C()->minimum(); }
    QVariant minimumStepSize() const override { return C()->singleStep(); }

protected:
    Control* C() const { return static_cast<Control*>(widget()); }
};

class AccessibleNumberBox : public AccessibleRangeInput<TVXNumberBox> {
public:
    explicit AccessibleNumberBox(TVXNumberBox* w) : AccessibleRangeInput(w, QAccessible::SpinBox) {}

protected:
    QString ValueText() const override { return C()->DisplayedText(); }
};

class AccessibleTrackBar : public AccessibleRangeInput<TVXTrackBar> {
public:
    explicit AccessibleTrackBar(TVXTrackBar* w) : AccessibleRangeInput(w, QAccessible::Slider) {}

protected:
    // This text may come from the control's handler, while currentValue() still reports the plain
    // position.
    QString ValueText() const override { return C()->AccessibleValueText(); }
};

// ---- Buttons, static texts and links ---------------------------------------

class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(TVXButtonAcc* w) : QAccessibleWidget(w, QAccessible::PushButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return ButtonAccessibleName(Button());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.defaultButton = Button()->isDefault();
        s.pressed = Button()->isDown();
        s.checkable = Button()->isCheckable();
        s.checked = Button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        // click() takes the same path as a user's press, signals included, and does nothing while
        // the button is disabled.
        if (action == pressAction())
            Button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    TVXButtonAcc* Button() const { return static_cast<TVXButtonAcc*>(widget()); }
};

class AccessibleStaticText : public QAccessibleWidget {
public:
    AccessibleStaticText(TVXCustomStaticText* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return StaticTextAccessibleName(Text());
        if (t == QAccessible::Description)
            return {};  // the description is part of the name
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // The role given by Factory() is what tells a link from plain text; only a link offers the
        // press action, and doAction() makes the same test.
        if (role() == QAccessible::Link)
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override
    {
        if (role() == QAccessible::Link && action == pressAction())
            Text()->Click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast needs no check because the constructor accepts nothing but this control type.
    TVXCustomStaticText* Text() const { return static_cast<TVXCustomStaticText*>(widget()); }
};

// The class name is ignored in favour of qobject_cast, so classes derived from these controls are
// served too. TVXURLLabel must be tested before TVXCustomStaticText, its base, or links would be
// presented as plain text. Null leaves the object to Qt's other factories.
QAccessibleInterface* Factory(const QString&, QObject* object)
{
    if (auto* w = qobject_cast<TVXEdit*>(object))
        return new AccessibleEdit(w);
    if (auto* w = qobject_cast<TVXComboBox*>(object))
        return new AccessibleCombo(w);
    if (auto* w = qobject_cast<TVXNumberBox*>(object))
        return new AccessibleNumberBox(w);
    if (auto* w = qobject_cast<TVXTrackBar*>(object))
        return new AccessibleTrackBar(w);
    if (auto* w = qobject_cast<TVXButtonAcc*>(object))
        return new AccessibleButton(w);
    if (auto* w = qobject_cast<TVXURLLabel*>(object))
        return new AccessibleStaticText(w, QAccessible::Link);
    if (auto* w = qobject_cast<TVXCustomStaticText*>(object))
        return new AccessibleStaticText(w, QAccessible::StaticText);
    return nullptr;
}

} // namespace

void InstallAccessibleControls()
{
    // Control constructors call this, so the factory is in place before the first control can be
    // asked for its interface.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&Factory); });
}

void NotifyAccessibleNameChanged(QObject* object)
{
    // Without an active client no event is built, which keeps frequent caption changes cheap.
    if (!object || !QAccessible::isActive())
        return;
    QAccessibleEvent event(object, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace kelvoro
