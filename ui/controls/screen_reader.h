#pragma once
// TAcc: the screen-reader switch of one window. Enable makes every static
// text of the window (link labels included) a tab stop, so that a screen-reader
// user can reach each text with the Tab key and hear it. Texts inside other
// windows (dialogs parented to this one) are not touched; there is no switch
// back. Main thread only.
class QWidget;

namespace kelvoro {

class TAcc {
public:
    static void Enable(QWidget* form);
};

} // namespace kelvoro
