// Load and save figures of the settings files: logger.xml and an object text
// of 1,000 keys. Prints the mean time per operation.
#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/persist/object_text.h"
#include "platform/os/secrets.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace kelvoro;

namespace {

// Times each settings operation by handing it as a closure to one timing helper, with all files
// kept in a temporary directory that goes away at exit. The 1,000-key object holds its values in
// two plain arrays and exposes them through a property table, alternating integers and strings.
// Order matters in the main function: folders are set up before the settings object is made, and
// the big text file is saved before its size is printed and it is loaded.
class TThousand : public TPersistentObject {
public:
    TThousand()
    {
        for (int i = 0; i < 500; ++i) {
            Ints[i] = i * 7 - 3000;
            // The text is repeated one to three times, so lengths vary: i = 5 gives three copies,
            // i = 6 gives one.
            Texts[i] = QStringLiteral("value %1 with 'quotes' and more text to split ").arg(i).repeated(1 + i % 3);
        }
    }
    int Ints[500];
    QString Texts[500];

    const TPropertyTable& PropertyTable() const override
    {
        // Built on the first call and shared by every instance, so the accessors capture only the
        // slot and take the object as a parameter.
        static const TPropertyTable table = [] {
            std::vector<TPropertyInfo> props;
            for (int i = 0; i < 1000; ++i) {
                TPropertyInfo p;
                p.name = QStringLiteral("Key%1").arg(i);
                // Two neighbouring keys share a slot, one per array: Key6 is Ints[3] and Key7 is
                // Texts[3], up to Key999 at Texts[499].
                const int slot = i / 2;
                if (i % 2 == 0) {
                    p.kind = TPropKind::Integer;
                    p.getOrd = [slot](const TPersistentObject& o) {
                        // The cast is unchecked, so this table must only be used with a TThousand.
                        return std::int64_t(static_cast<const TThousand&>(o).Ints[slot]);
                    };
                    p.setOrd = [slot](TPersistentObject& o, std::int64_t v) {
                        static_cast<TThousand&>(o).Ints[slot] = int(v);
                    };
                } else {
                    p.kind = TPropKind::String;
                    p.getString = [slot](const TPersistentObject& o) {
                        return static_cast<const TThousand&>(o).Texts[slot];
                    };
                    p.setString = [slot](TPersistentObject& o, const QString& v) {
                        static_cast<TThousand&>(o).Texts[slot] = v;
                    };
                }
                props.push_back(std::move(p));
            }
            return TPropertyTable(QStringLiteral("TThousand"), std::move(props));
        }();
        return table;
    }
};

void Measure(const char* what, int rounds, const std::function<void()>& op)
{
    // Runs outside the clock, so one-time work such as building the static property table is not
    // counted; op runs rounds + 1 times in total.
    op();  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        op();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("%-44s %10.1f us/op  (%d rounds)\n", what, us, rounds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SetSecretKeyFilePathForTesting(dir.filePath(QStringLiteral("cfg/secret.key")));
    SetSettingsMessageBox([](const QString& text, const QString&, int) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 1;
    });
    InitProgramFolder(dir.path());
    InitDataFolder();

    TLoggerIni settings;
    settings.SMTPPassword = QStringLiteral("bench-password");
    settings.EmailServiceKey = QStringLiteral("bench-key");
    const QString xml = TLoggerIni::FileName();
    Measure("logger.xml save (atomic + .bak, fsync)", 200, [&] { settings.Save(true); });
    Measure("logger.xml read", 2000, [&] {
        // A new object each round, so its construction is part of the figure.
        TLoggerIni s;
        s.Read();
    });
    Measure("logger.xml to text (in memory)", 5000, [&] { ObjectToText(ComponentToObject(settings)); });

    TThousand big;
    const QString bigFile = dir.filePath(QStringLiteral("big.txt"));
    Measure("1,000-key object text save (atomic)", 100, [&] { SaveComponentToTextFile(big, bigFile); });
    std::printf("1,000-key object text size: %lld bytes\n", QFileInfo(bigFile).size());
    Measure("1,000-key object text load", 200, [&] {
        // The constructor's filling of 500 strings is timed along with the load.
        TThousand t;
        LoadComponentFromTextFile(t, bigFile);
    });
    const QByteArray text = ObjectToText(ComponentToObject(big));
    Measure("1,000-key object text parse (in memory)", 500, [&] {
        TOTObject o;
        ParseObjectText(text, o, nullptr);
    });
    return 0;
}
