// The windows shared with the sibling product: texts from the shared
// language file, the program's default font.
#include "core/gui/shared_forms.h"

#include "core/settings/shared/shared_settings.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

using namespace kelvoro;

TEST(SharedForms, TakeTheirTextsFromTheSharedLanguageFileAndTheDefaultFont)
{
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    // SharedProgramFolder is a global to which the Lang path is appended directly, so it must end
    // with a slash.
    SharedProgramFolder = program.path() + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(SharedProgramFolder + QStringLiteral("Lang/En")));
    // Both sections name lbTags but with different texts, so the label's text shows which section
    // was read last.
    ASSERT_TRUE(test::WriteFileBytes(SharedProgramFolder + QStringLiteral("Lang/En/lang.ini"),
                                     "[TagsList.Captions]\r\nlbTags=Schlagworte\r\n"
                                     "[RenameForm.Captions]\r\nlbTags=Neuer Name\r\n"));
    QWidget form;
    auto* label = new QLabel(QStringLiteral("Tags"), &form);
    label->setObjectName(QStringLiteral("lbTags"));

    TranslateTagsListForm(&form);
    EXPECT_EQ(label->text(), QStringLiteral("Schlagworte"));
    TranslateSharedForm(&form, QStringLiteral("RenameForm.Captions"), false);
    EXPECT_EQ(label->text(), QStringLiteral("Neuer Name"));
    // A section that does not exist leaves the text of the previous call in place.
    TranslateSharedForm(&form, QStringLiteral("NoSuchForm.Captions"), false);
    EXPECT_EQ(label->text(), QStringLiteral("Neuer Name"));

    // A size in points leaves pixelSize() at -1, so the 12 below can only come from
    // ApplyDefaultFormFont.
    form.setFont(QFont(QStringLiteral("Serif"), 30));
    ApplyDefaultFormFont(&form);
    EXPECT_EQ(form.font().pixelSize(), 12);
    QObject notAWindow;
    EXPECT_NO_THROW(ApplyDefaultFormFont(&notAWindow));
    // The global outlives this test, and its folder is deleted when the test ends.
    SharedProgramFolder.clear();
}
