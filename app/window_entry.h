// The main window's entry, called by main() after a successful StartApplication and before
// ShutdownApplication. Returns the program's exit code.
#pragma once

int RunMainWindow(int argc, char** argv);
