// The English language file holds every text of the settings dialog, the
// e-mail settings dialog and the source wizard, as the windows show it:
// translators start from a copy of it.
#include "core/gui/translation.h"
#include "core/persist/ini_file.h"
#include "tests/support/build_paths.h"
#include "tests/ui/dialogs/settings_fixture.h"
#include "ui/dialogs/email_settings_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/source_wizard.h"

#include <QDir>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

using EnglishLanguageFile = SettingsFixture;

// The texts of a window's named controls that the file must give; the names
// in runtimeTexts are filled while the window runs.
void ExpectEveryText(QWidget* window, const QString& section, const QStringList& runtimeTexts)
{
    const TVXMemIniFile ini(TMemIniFile(QDir(SourceDir()).filePath(QStringLiteral("dist/Lang/en/logger.ini"))));
    ASSERT_TRUE(ini.SectionExists(section));
    // What the file lacks or gives otherwise, as the lines it should hold.
    QStringList wrong;
    for (QObject* o : window->findChildren<QObject*>()) {
        QString text;
        if (o->objectName().isEmpty() || runtimeTexts.contains(o->objectName())
            || !ReadTranslatableText(o, QStringLiteral("Caption"), &text) || text.isEmpty())
            continue;
        if (ini.ReadString(section, o->objectName(), QString()) != text)
            wrong << o->objectName() + QLatin1Char('=') + text;
    }
    EXPECT_TRUE(wrong.isEmpty()) << "[" << section.toStdString() << "]\n" << wrong.join('\n').toStdString();
}

TEST_F(EnglishLanguageFile, GivesEveryTextOfTheSettingsDialogsAndTheSourceWizard)
{
    TfrmSettings settings;
    ExpectEveryText(&settings, QStringLiteral("Settings"), {QStringLiteral("Label1")});
    TEmailSettingsFrm email;
    ExpectEveryText(&email, QStringLiteral("Settings"), {});
    TSourceWizardFrm source;
    ExpectEveryText(&source, QStringLiteral("Source"), {});
    const TMemIniFile ini(QDir(SourceDir()).filePath(QStringLiteral("dist/Lang/en/logger.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Source"), QStringLiteral("@"), QString()), source.windowTitle());
}

} // namespace
