// The main window's busy model: the stop flag, what runs, which folder the user asked for last, and what each
// command may do meanwhile. Long jobs run on the one UI thread and pump messages, so handlers nest; the model
// counts running jobs instead of keeping one flag, so that a nested handler's end never makes an outer job look
// finished.
#pragma once

#include <cstdint>
#include <string>

#include "widgets/tree_model.h"

namespace mm::ui {

inline constexpr const char* kMsgStopCurrentProcess = "Please stop the current process.";
inline constexpr const char* kMsgWaitCurrentProcess = "Please wait while current process finishes...";
inline constexpr const char* kMsgConfirmClose = "Are you sure, you want to close this application ?";

enum class Command {
    SelectFile,
    Save,
    Find,  // also the four reports
    LoadSnapshot,
    SaveSnapshot,
};

// Whether a command may start now; a refused command shows `message` (nothing when it is empty).
struct CommandGate {
    bool allowed = true;
    std::string message;
};

// The long operations of the window. They run on the UI thread and pump messages, so other handlers run inside
// them; the kind decides what those handlers may start.
enum class LongOperation {
    FolderSelection,  // a folder request being handled (the folder read itself is BeginFolderRead/EndFolderRead)
    FolderScan,       // Select File searching a folder for mailboxes
    SnapshotLoad,     // a snapshot being loaded
};

class BusyModel {
public:
    // ---- stop flag
    void RequestStop() { stop_ = true; }
    // An operation that starts clears the flag, but only when it is the outermost one: a handler that runs inside
    // another operation's pump must not throw away a stop meant for that operation.
    void ClearStop();
    bool StopRequested() const { return stop_; }

    // ---- long operations: the commands below refuse while one runs.
    void BeginLongOperation(LongOperation kind = LongOperation::FolderSelection);
    void EndLongOperation(LongOperation kind = LongOperation::FolderSelection);
    bool LongProcess() const { return long_depth_ > 0; }
    // A folder scan, a save or a snapshot load runs: the folder tree takes no folder request (a read would run
    // inside them, and their Stop would be lost).
    bool TreeRequestsRefused() const { return scans_ > 0 || snapshot_loads_ > 0 || saving_; }
    // Up or Down in the folder tree: refused like a click while the tree takes no request.
    CommandGate CheckTreeKeyMove() const;

    // ---- short jobs that still must not lose their window (an item display).
    void BeginJob() { ++job_depth_; }
    void EndJob();

    // ---- saving
    void SetSaving(bool saving);  // the save driver runs (also counted as a job)
    bool Saving() const { return saving_; }
    void SetSaveJobRunning(bool running) { save_job_running_ = running; }  // started by the Save command
    bool SaveJobRunning() const { return save_job_running_; }

    CommandGate Check(Command command) const;

    // ---- folder selection: the newest request wins.
    enum class FolderAction {
        Read,         // nothing is being read: read this node now
        StopRunning,  // another node is being read: it stops at its next pump, then this request is served
        None,         // the node is being read already
        Refused,      // a folder scan, a save or a snapshot load runs: no read starts inside it
    };
    FolderAction RequestFolder(NodeId node);
    void BeginFolderRead(NodeId node);
    // Ends the read; returns the node requested meanwhile that must be read next, or kNoNode.
    NodeId EndFolderRead();
    bool FolderLoading() const { return folder_loading_; }
    NodeId LoadingFolder() const { return loading_folder_; }
    NodeId LatestRequest() const { return latest_request_; }
    // A node removed from the tree must not be read later.
    void ForgetNode(NodeId node);

    // ---- closing
    enum class CloseAction { CloseNow, Deferred };
    // A confirmed close: sets the stop flag; closes now only when no job of any kind runs, else records it.
    CloseAction ConfirmClose();
    bool CloseRequested() const { return close_requested_; }
    // True when a recorded close can be carried out now (nothing runs any more).
    bool ShouldCloseNow() const { return close_requested_ && Idle(); }
    bool Idle() const { return job_depth_ == 0 && !saving_; }
    int JobDepth() const { return job_depth_; }

private:
    bool stop_ = false;
    int long_depth_ = 0;
    int scans_ = 0;
    int snapshot_loads_ = 0;
    int job_depth_ = 0;
    bool saving_ = false;
    bool save_job_running_ = false;
    bool folder_loading_ = false;
    NodeId loading_folder_ = kNoNode;
    NodeId latest_request_ = kNoNode;
    bool close_requested_ = false;
};

// Scoped long operation / job on a BusyModel.
class LongOperationScope {
public:
    explicit LongOperationScope(BusyModel& model, LongOperation kind = LongOperation::FolderSelection)
        : model_(model), kind_(kind) {
        model_.BeginLongOperation(kind_);
    }
    ~LongOperationScope() { model_.EndLongOperation(kind_); }
    LongOperationScope(const LongOperationScope&) = delete;
    LongOperationScope& operator=(const LongOperationScope&) = delete;

private:
    BusyModel& model_;
    LongOperation kind_;
};

class JobScope {
public:
    explicit JobScope(BusyModel& model) : model_(model) { model_.BeginJob(); }
    ~JobScope() { model_.EndJob(); }
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    BusyModel& model_;
};

}  // namespace mm::ui
