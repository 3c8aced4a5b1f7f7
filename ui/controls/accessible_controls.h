#pragma once
// TVXEdit, TVXComboBox, TVXNumberBox, TVXTrackBar and TVXButtonAcc: the input
// controls of every window, named for screen readers through QAccessible
// (ui/controls/accessibility.h holds the rules).
//
// The four input controls are named by the label placed in front of them
// (SetAssociateLabel, which also makes the label's shortcut key focus the
// control); without one, by QWidget::accessibleName. Their description is
// QWidget::accessibleDescription. An edit that masks its input (a password)
// never reveals its text. Main thread only.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <functional>

namespace kelvoro {

// What the four input controls share: the label that names them.
class TAccessibleInput {
public:
    virtual ~TAccessibleInput() = default;
    // The label whose text names the control for a screen reader (accelerator
    // "&" removed). The label is not owned; when it is destroyed the control
    // falls back to its accessibleName.
    QLabel* AssociateLabel() const { return FAssociateLabel.data(); }
    void SetAssociateLabel(QLabel* label);

protected:
    explicit TAccessibleInput(QWidget* self) : FSelf(self) {}

private:
    QWidget* FSelf;
    QPointer<QLabel> FAssociateLabel;
};

class TVXEdit : public QLineEdit, public TAccessibleInput {
    Q_OBJECT
public:
    explicit TVXEdit(QWidget* parent = nullptr);
    // True when the edit masks its input (password mode).
    bool IsMasked() const { return echoMode() != QLineEdit::Normal; }
    // Where the text cursor is drawn, in the edit's coordinates.
    QRect CursorRect() const { return cursorRect(); }
};

class TVXComboBox : public QComboBox, public TAccessibleInput {
    Q_OBJECT
public:
    explicit TVXComboBox(QWidget* parent = nullptr);
};

// A number field: whole numbers by default (SetDecimals for fractions).
class TVXNumberBox : public QDoubleSpinBox, public TAccessibleInput {
    Q_OBJECT
public:
    explicit TVXNumberBox(QWidget* parent = nullptr);
    int IntValue() const { return int(value()); }
    // The text as displayed, also while it is being edited.
    QString DisplayedText() const { return text(); }
};

class TVXTrackBar : public QSlider, public TAccessibleInput {
    Q_OBJECT
public:
    // Called with the value text a screen reader is about to read (the
    // position in decimal); it may replace it.
    using TGetAccessibleValue = std::function<void(TVXTrackBar* sender, QString& value)>;

    explicit TVXTrackBar(QWidget* parent = nullptr);
    explicit TVXTrackBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    void SetOnGetAccessibleValue(TGetAccessibleValue handler) { FOnGetAccessibleValue = std::move(handler); }
    // The value text a screen reader reads now.
    QString AccessibleValueText();

private:
    TGetAccessibleValue FOnGetAccessibleValue;
};

// A push button whose accessible name is its text ("..." reads "Select"),
// or its tool tip when it shows only an image.
class TVXButtonAcc : public QPushButton {
    Q_OBJECT
public:
    explicit TVXButtonAcc(QWidget* parent = nullptr);
    explicit TVXButtonAcc(const QString& text, QWidget* parent = nullptr);
};

} // namespace kelvoro
