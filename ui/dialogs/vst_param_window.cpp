/*
 * Shows one row per plug-in parameter and sends each track bar movement to the plug-in. The row
 * number ties the parts together: it is the parameter index, the track bar's Tag and the position
 * in UI. Values are read once while the rows are built; afterwards a label is refreshed only when
 * its own track bar moves.
 */
#include "ui/dialogs/vst_param_window.h"

#include "platform/plugins/plugin_host.h"
#include "ui/controls/accessible_controls.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <typeinfo>

namespace kelvoro {

namespace {

// The display text of a parameter: the bytes up to the first zero (UTF-8).
QString DisplayText(audio::Handle h, int index)
{
    plugins::VstParamInfo info;
    if (!plugins::VstGetParamInfo(h, index, &info))
        return QString();
    // The length is capped at the array size, so a text without a closing zero is not read past
    // its end.
    return QString::fromUtf8(info.display, qsizetype(qstrnlen(info.display, sizeof info.display)));
}

} // namespace

TFrmVSTParam::TFrmVSTParam(audio::Handle h, QWidget* parent) : QDialog(parent), H(h)
{
    setWindowTitle(QStringLiteral("VST"));
    resize(422, 275);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* grid = new QGridLayout(body);
    // A negative count becomes 0; converted to size_t it would ask for a huge vector.
    const int count = std::max(0, plugins::VstGetParamCount(h));
    UI.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        plugins::VstParamInfo info;
        plugins::VstGetParamInfo(h, i, &info);
        auto* name = new QLabel(QString::fromUtf8(info.name, qsizetype(qstrnlen(info.name, sizeof info.name))), body);
        auto* track = new TVXTrackBar(Qt::Horizontal, body);
        track->setRange(0, 1000);
        // Rounded, not cut off: 0.7f is slightly below 0.7, so truncation would give 699 instead
        // of 700.
        track->setValue(int(std::lround(double(plugins::VstGetParam(h, i)) * 1000.0)));
        track->setProperty("Tag", i);
        track->setAccessibleName(name->text());
        auto* val = new QLabel(DisplayText(h, i), body);
        grid->addWidget(name, i, 0);
        grid->addWidget(track, i, 1);
        grid->addWidget(val, i, 2);
        UI[size_t(i)] = TVSTUI{val, track};
        // Connected after setValue, so building the window does not write the rounded values back
        // to the plug-in.
        connect(track, &QSlider::valueChanged, this, [this, track] { OnTextUITrackChange(track); });
    }
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
}

void TFrmVSTParam::OnTextUITrackChange(QObject* Sender)
{
    auto* track = qobject_cast<TVXTrackBar*>(Sender);
    if (!track)
        throw std::bad_cast();
    const int i = track->property("Tag").toInt();
    plugins::VstSetParam(H, i, float(track->value()) / 1000.0f);
    if (i >= 0 && size_t(i) < UI.size())
        UI[size_t(i)].Val->setText(DisplayText(H, i));
}

} // namespace kelvoro
