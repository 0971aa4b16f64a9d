// The non-window start-up and shut-down of the main program, in order:
// StartApplication: single-instance lock, bridge copy bound, daily log opened, launch line
// logged, a second instance refused ("Another instance of program is running", logged and shown
// through the prompt), settings store opened, prerequisites checker started when installed.
// ShutdownApplication: bridge freed and its copy deleted, then the lock released.
#pragma once

// The launch line and the refusal text.
inline constexpr const char* kLaunchLine = "************* Successfully launched application *******************";
inline constexpr const char* kAnotherInstanceText = "Another instance of program is running";
// The prerequisites checker: a program in the program folder, started with this argument when
// it exists (without a shell, without waiting).
inline constexpr const char* kDependencyCheckerName = "VodrelDependencyChecker";
inline constexpr const char* kDependencyCheckerArgument = "/verysilent";
// The single-instance lock file, under the private temporary base.
inline constexpr const char* kInstanceLockName = "{71993500-DCC6-49b5-9C61-DE9452108DSA_MBOX}.lock";

// True when the program may go on to its window; false when it must end (another instance).
// The command line is not read.
bool StartApplication(int argc, char** argv);

// Safe to call once after StartApplication, whatever it returned.
void ShutdownApplication();

// Starts the prerequisites checker when one is installed in the program folder; true when started.
bool RunDependencyChecker();
