#pragma once
// TLogListView: the program log shown in a list widget. The newest line is
// at the bottom and selected; lines with "error" are red; above 500 lines the
// 11 oldest go at once.
#include "core/log/program_log.h"

class QListWidget;

namespace kelvoro {

class TLogListView : public TLogView {
public:
    static constexpr int MaxListLines = 500;
    static constexpr int LinesDroppedAtOnce = 11;

    // list is not owned; it must outlive the view (make the view its child).
    explicit TLogListView(QListWidget* list, QObject* parent = nullptr);
    void AppendLogLine(const QString& line, bool error) override;

private:
    QListWidget* FList;
};

} // namespace kelvoro
