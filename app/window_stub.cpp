// Stands in for the main window in builds without one.
#include "app/window_entry.h"

#include "app/app.h"

int RunMainWindow(int, char**) {
    theApp.AddPropertyNameStage(3);  // as the main window does when it is built
    return 0;
}

bool ShowStartupMessage(const char*, const char*) { return false; }
