#pragma once
// The folder picker used by the settings windows.
#include <QString>

namespace kelvoro {

// Shows the folder picker starting in folder. When a folder is picked it is
// stored in folder and the result is true; on cancel the result is false and
// folder is unchanged. Runs on the main thread (called from elsewhere, the
// call is run there and waited for).
bool SelectFolder(QString& folder);

} // namespace kelvoro
