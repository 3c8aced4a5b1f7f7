/*
 * Keeps effect-chain entries as named text values through one static key table, and converts
 * parameter numbers to and from lines that do not depend on the locale. FormatDSPParam writes such
 * a line and ParseDSPParam reads it back. The key table covers the stored fields alone, so an open
 * window and a running effect last only as long as the entry.
 */
#include "core/settings/shared/dsp_items.h"

#include "core/settings/shared/key_table.h"

#include <QLocale>

#include <cmath>

namespace kelvoro {

QString FormatDSPParam(double v)
{
    // Small and large values come back with an exponent, which is rebuilt without padding or plus
    // sign: 0.00001 gives "1e-05", split into "1" and -5, and returns "1E-5"; 1e20 gives "1e+20"
    // and returns "1E20".
    QString s = QString::number(v, 'g', 15);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e < 0)
        return s;
    const QString mantissa = s.left(e);
    const int exponent = s.mid(e + 1).toInt();
    return mantissa + QLatin1Char('E') + QString::number(exponent);
}

double ParseDSPParam(const QString& line)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(line.trimmed(), &ok);
    // The conversion also accepts the words for infinity and not-a-number, so success alone is not
    // enough and the value must be finite too. An empty line fails and gives 0.
    return ok && std::isfinite(v) ? v : 0.0;
}

TDSPItemC::~TDSPItemC()
{
    // The window first (unless it is gone already), then the running effect.
    delete Frm.data();
    Params.clear();
    IntDsp.reset();
}

const TPropertyTable& TDSPItemC::PropertyTable() const
{
    using I = TDSPItemC;
    // Identifiers stand in the order of the enumerators, so PluginType 2 is "ptVST"; a new
    // enumerator needs its identifier at the same position.
    static const TPropertyTable table =
        KeyTableBuilder<I>()
            .Enumeration(QStringLiteral("T"), &I::T, {QStringLiteral("dspPlugin"), QStringLiteral("dspIntegrated")})
            .StringList(QStringLiteral("Params"), &I::Params)
            .String(QStringLiteral("DispName"), &I::DispName)
            .String(QStringLiteral("PluginPath"), &I::PluginPath)
            .Enumeration(QStringLiteral("PluginType"), &I::PluginType,
                         {QStringLiteral("ptDSP"), QStringLiteral("ptGEN"), QStringLiteral("ptVST")})
            .Enumeration(QStringLiteral("State"), &I::State, {QStringLiteral("psOff"), QStringLiteral("psActive")})
            .Enumeration(QStringLiteral("IntDSPKind"), &I::IntDSPKind,
                         {QStringLiteral("dspEqualizer"), QStringLiteral("dspCompressor"), QStringLiteral("dspGain")})
            .String(QStringLiteral("PresetName"), &I::PresetName)
            .Build(QStringLiteral("TDSPItemC"));
    return table;
}

void TDSPItemC::AssignTo(TDSPItemC& dest) const
{
    dest.T = T;
    dest.DispName = DispName;
    dest.PluginPath = PluginPath;
    dest.PluginType = PluginType;
    dest.IntDSPKind = IntDSPKind;
    dest.H = H;
}

} // namespace kelvoro
