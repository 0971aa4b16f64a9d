// Stands in for the main window in builds without one.
#include "app/window_entry.h"

int RunMainWindow(int, char**) { return 0; }
