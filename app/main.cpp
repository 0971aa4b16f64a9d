// The MailMigrator program: non-window start-up, the main window, shut-down.
#include "app/startup.h"
#include "app/window_entry.h"

int main(int argc, char** argv) {
    int exitCode = 1;   // refused: another instance runs
    if (StartApplication(argc, argv)) exitCode = RunMainWindow(argc, argv);
    ShutdownApplication();
    return exitCode;
}
