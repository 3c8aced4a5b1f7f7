/*
 * Reads and operates the controls through Qt's accessibility interfaces, the way a screen reader
 * does, and compares the answers with what the widgets show. Acc fetches the interface of a
 * widget, and Name and Value read one text from it afresh on each call, so a test can change a
 * control and ask again. The tests go through names, roles, values, states and actions, and some
 * also act through an interface and then look at the widget itself. No state is shared between
 * tests: each builds its own widgets.
 */
#include "ui/controls/accessibility.h"

#include "tests/support/test_support.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/static_text.h"
#include "ui/controls/url_label.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

#include <memory>

using namespace kelvoro;

namespace {

// The interface belongs to Qt's accessibility cache, so callers must not delete it. EXPECT is used
// because ASSERT cannot leave a function that returns a value.
QAccessibleInterface* Acc(QObject* o)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    EXPECT_NE(iface, nullptr);
    return iface;
}

QString Name(QObject* o) { return Acc(o)->text(QAccessible::Name); }
QString Value(QObject* o) { return Acc(o)->text(QAccessible::Value); }

TEST(AccessibleNames, InputControlsAreNamedByTheirLabelElseByTheirAccessibleName)
{
    struct Case {
        const char* label;  // nullptr: no label
        const char* accessibleName;
        const char* expected;
    };
    // A label wins over the accessible name even when its text is empty, so a null label and an
    // empty one are different cases. In a label a single ampersand marks the shortcut and is
    // dropped, while a doubled one stands for a real one: "&Folder && files" reads "Folder &
    // files".
    const Case cases[] = {
        {"Folder", "Save folder", "Folder"},
        {"&Folder && files", nullptr, "Folder & files"},
        {"", "Save folder", ""},  // an empty label names the field empty
        {nullptr, "Save folder", "Save folder"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QWidget form;
        QLabel* label = c.label ? new QLabel(QString::fromUtf8(c.label), &form) : nullptr;
        // Declared after the form, the controls are destroyed before it and take themselves off
        // its list of children, so none is deleted twice. The label has no other owner and goes
        // with the form.
        std::unique_ptr<QWidget> controls[] = {std::make_unique<TVXEdit>(&form), std::make_unique<TVXComboBox>(&form),
                                               std::make_unique<TVXNumberBox>(&form),
                                               std::make_unique<TVXTrackBar>(&form)};
        for (auto& control : controls) {
            if (c.accessibleName)
                control->setAccessibleName(QString::fromUtf8(c.accessibleName));
            // The array holds plain QWidget pointers, so the label setter is reached by a cast
            // across to TAccessibleInput, which each of the four controls has to inherit.
            if (label)
                dynamic_cast<TAccessibleInput*>(control.get())->SetAssociateLabel(label);
            EXPECT_EQ(Name(control.get()), QString::fromUtf8(c.expected)) << control->metaObject()->className();
        }
    }
}

TEST(AccessibleNames, ALabelTracksItsTextAndItsLifetime)
{
    QWidget form;
    auto* label = new QLabel(QStringLiteral("Port"), &form);
    TVXEdit edit(&form);
    edit.setAccessibleName(QStringLiteral("SMTP port"));
    edit.SetAssociateLabel(label);
    // The association also makes the edit the label's buddy, which is what lets the label's
    // shortcut move the focus to it.
    EXPECT_EQ(label->buddy(), &edit);
    label->setText(QStringLiteral("Anschluss"));
    EXPECT_EQ(Name(&edit), QStringLiteral("Anschluss"));
    // The edit must not keep a dangling pointer: once the label is gone the association reads
    // null, and the name falls back to the edit's own accessible name.
    delete label;
    EXPECT_EQ(edit.AssociateLabel(), nullptr);
    EXPECT_EQ(Name(&edit), QStringLiteral("SMTP port"));
}

TEST(AccessibleRoles, EachControlReportsItsKind)
{
    QWidget form;
    // A local class cannot carry Q_OBJECT, so this one shares the meta-object of its base, and a
    // failure message prints the base's class name for it.
    class DerivedLink : public TVXURLLabel {
    public:
        using TVXURLLabel::TVXURLLabel;
    };
    const std::pair<QWidget*, QAccessible::Role> cases[] = {
        {new TVXEdit(&form), QAccessible::EditableText},
        {new TVXComboBox(&form), QAccessible::ComboBox},
        {new TVXNumberBox(&form), QAccessible::SpinBox},
        {new TVXTrackBar(&form), QAccessible::Slider},
        {new TVXButtonAcc(&form), QAccessible::PushButton},
        {new TVXStaticText(&form), QAccessible::StaticText},
        {new TVXURLLabel(&form), QAccessible::Link},
        {new DerivedLink(&form), QAccessible::Link},  // still a link
    };
    for (const auto& [widget, role] : cases)
        EXPECT_EQ(Acc(widget)->role(), role) << widget->metaObject()->className();
}

TEST(AccessibleValues, ReadWhatTheControlShows)
{
    QWidget form;
    TVXEdit edit(&form);
    edit.setText(QStringLiteral("archive"));
    EXPECT_EQ(Value(&edit), QStringLiteral("archive"));

    TVXComboBox combo(&form);
    combo.addItems({QStringLiteral("MP3"), QStringLiteral("FLAC")});
    combo.setCurrentIndex(1);
    EXPECT_EQ(Value(&combo), QStringLiteral("FLAC"));
    combo.setEditable(true);
    // OPUS is not in the list and the chosen item is still FLAC, so this passes only if the value
    // comes from the edit line and not from the current item.
    combo.lineEdit()->setText(QStringLiteral("OPUS"));
    EXPECT_EQ(Value(&combo), QStringLiteral("OPUS"));

    // A number being typed is read as displayed, not as a parsed number.
    TVXNumberBox number(&form);
    number.setRange(1, 60);
    number.setValue(30);
    EXPECT_EQ(Value(&number), QStringLiteral("30"));
    // Written straight into the box's inner line edit, past setValue, to leave the box as it is in
    // the middle of typing.
    number.findChild<QLineEdit*>()->setText(QStringLiteral("4"));
    EXPECT_EQ(Value(&number), QStringLiteral("4"));
    auto* numberValue = Acc(&number)->valueInterface();
    ASSERT_NE(numberValue, nullptr);
    EXPECT_EQ(numberValue->maximumValue().toInt(), 60);

    TVXTrackBar bar(&form);
    bar.setRange(0, 10);
    bar.setValue(5);
    EXPECT_EQ(Value(&bar), QStringLiteral("5"));
    // The callback receives the default text and may rewrite it in place: "5" comes in and "5 of
    // 10 minutes" goes out.
    bar.SetOnGetAccessibleValue([](TVXTrackBar* sender, QString& value) {
        value = QStringLiteral("%1 of %2 minutes").arg(value).arg(sender->maximum());
    });
    EXPECT_EQ(Value(&bar), QStringLiteral("5 of 10 minutes"));
    // The value interface works in both directions: setting 7 through it, within the range of 0 to
    // 10, moves the bar itself.
    Acc(&bar)->valueInterface()->setCurrentValue(7);
    EXPECT_EQ(bar.value(), 7);
}

TEST(AccessibleValues, AMaskedEditNeverRevealsItsText)
{
    QWidget form;
    TVXEdit password(&form);
    password.setEchoMode(QLineEdit::Password);
    password.setText(QStringLiteral("s3cret"));
    QAccessibleInterface* iface = Acc(&password);
    EXPECT_TRUE(iface->text(QAccessible::Value).isEmpty());
    EXPECT_TRUE(iface->state().passwordEdit);
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    // Even the length of the password is kept back: six characters are in the edit, yet the count
    // is 0. For the same reason a selection over the whole text is not reported below.
    EXPECT_EQ(text->characterCount(), 0);
    EXPECT_TRUE(text->text(0, 6).isEmpty());
    int start = -1, end = -1;
    EXPECT_TRUE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end).isEmpty());
    EXPECT_EQ(text->selectionCount(), 0);
    password.selectAll();
    EXPECT_EQ(text->selectionCount(), 0);

    // Unmasked, the same edit reads normally through the text interface.
    password.setEchoMode(QLineEdit::Normal);
    // The text interface was fetched while the edit was masked and is still in use here, so
    // masking has to be decided at each call and not when the interface is made. The end offset is
    // exclusive: 0 to 3 gives "s3c".
    EXPECT_EQ(text->text(0, 3), QStringLiteral("s3c"));
    EXPECT_EQ(text->characterCount(), 6);
    Acc(&password)->editableTextInterface()->insertText(0, QStringLiteral(">"));
    EXPECT_EQ(password.text(), QStringLiteral(">s3cret"));
}

TEST(AccessibleStates, AreTheControlsRealOnes)
{
    QWidget form;
    auto* first = new TVXEdit(&form);
    auto* second = new TVXEdit(&form);
    second->move(0, 40);
    form.show();
    QApplication::setActiveWindow(&form);
    first->setFocus();
    // The window system may hand over the focus only after setFocus has returned, so the states
    // are read once it has arrived.
    ASSERT_TRUE(test::WaitUntil([&] { return first->hasFocus(); }));
    EXPECT_TRUE(Acc(first)->state().focused);
    EXPECT_FALSE(Acc(second)->state().focused);
    second->setEnabled(false);
    EXPECT_TRUE(Acc(second)->state().disabled);
}

TEST(AccessibleNames, StaticTextsNameThemselvesFromDescriptionAndCaption)
{
    QWidget form;
    TVXStaticText recorded(&form);
    recorded.setObjectName(QStringLiteral("lbRecorded"));
    recorded.SetAccessibleDescription(QStringLiteral("Recorded"));
    recorded.SetCaption(QStringLiteral("0:00:00"));
    // The name is the description, a space and the caption, put together from the current values.
    // The steps below take the parts away one at a time: without a description the caption stands
    // alone, and with neither the object name is used.
    EXPECT_EQ(Name(&recorded), QStringLiteral("Recorded 0:00:00"));
    recorded.SetCaption(QStringLiteral("12:34"));
    EXPECT_EQ(Name(&recorded), QStringLiteral("Recorded 12:34"));
    recorded.SetAccessibleDescription(QString());
    EXPECT_EQ(Name(&recorded), QStringLiteral("12:34"));
    recorded.SetCaption(QString());
    EXPECT_EQ(Name(&recorded), QStringLiteral("lbRecorded"));
    EXPECT_TRUE(Acc(&recorded)->text(QAccessible::Description).isEmpty());
}

TEST(AccessibleNames, ButtonsReadTheirTextOrTheirHint)
{
    struct Case {
        const char* text;
        const char* hint;
        const char* expected;
    };
    // Three dots say nothing when read aloud, so they become "Select", even though this button has
    // a hint. Other text is read without its shortcut mark, and the hint steps in only when the
    // text is empty.
    const Case cases[] = {
        {"...", "Choose a folder", "Select"},
        {"?", nullptr, "?"},
        {"&Archive", nullptr, "Archive"},
        {"", "Play", "Play"},
    };
    for (const auto& c : cases) {
        TVXButtonAcc button(QString::fromUtf8(c.text));
        if (c.hint)
            button.setToolTip(QString::fromUtf8(c.hint));
        EXPECT_EQ(Name(&button), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(AccessibleActions, ButtonsAndLinksCanBePressed)
{
    TVXButtonAcc button(QStringLiteral("Play"));
    int pressed = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++pressed; });
    QAccessibleActionInterface* action = Acc(&button)->actionInterface();
    ASSERT_NE(action, nullptr);
    // The press emits clicked before doAction returns, so the count can be checked with no event
    // loop running.
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 1);

    TVXURLLabel link;
    int clicked = 0;
    QObject::connect(&link, &TVXCustomStaticText::clicked, [&] { ++clicked; });
    Acc(&link)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked, 1);
    // A plain text offers no press.
    TVXStaticText text;
    EXPECT_FALSE(Acc(&text)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

} // namespace
