#pragma once
// TFrmVSTParam: the parameter window of one running plug-in: a row for each
// of its parameters, with the parameter's name, a track bar (0 .. 1000 for
// the value 0 .. 1) and the value as the plug-in shows it. A plug-in entry
// of a DSP chain holds its open window (Frm), which goes when the plug-in
// stops. Main thread.
#include "platform/audio/handles.h"

#include <QDialog>
#include <QObject>

#include <vector>

class QLabel;

namespace kelvoro {

class TVXTrackBar;

struct TVSTUI {
    QLabel* Val = nullptr;        // the value's display text
    TVXTrackBar* Track = nullptr; // Tag property: the parameter index; position: the value in thousandths
};

class TFrmVSTParam : public QDialog {
    Q_OBJECT
public:
    // Builds the rows for the parameters of plug-in h.
    explicit TFrmVSTParam(audio::Handle h, QWidget* parent = nullptr);

    // A row's track bar moved: sets parameter Tag to position / 1000 and
    // shows the plug-in's text for the new value. sender must be a row's
    // track bar (anything else throws std::bad_cast).
    void OnTextUITrackChange(QObject* Sender);

    audio::Handle H = 0;
    std::vector<TVSTUI> UI;
};

} // namespace kelvoro
