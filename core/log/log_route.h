#pragma once
// InstallLogRoute: the program's Qt message handler, the one route from the
// layers below the program log to it.
//
// Warnings and worse of the categories named "kelvoro.*" (except kelvoro.log,
// which reports trouble of the program log itself) go to LogFromAnyThread,
// from whatever thread they come: into the program log once it exists, to
// standard error before that and after the main thread has stopped taking
// calls. Everything else (debug and info lines, Qt's own categories, fatal
// messages) goes on to the handler that was installed before.

namespace kelvoro {

// Main thread, once the application object exists. Installing twice does
// nothing more.
void InstallLogRoute();

// True for a category whose warnings the route hands to the program log.
bool IsRoutedLogCategory(const char* category);

} // namespace kelvoro
