/*
 * Keeps the counts and flags that say what the window is running, and answers from them whether a
 * command, a folder request or a close may go ahead. A long operation raises long_depth_, which
 * refuses commands, and job_depth_, which holds back closing; a short job raises only the second.
 * A folder request made during a read is remembered in latest_request_ and handed out by
 * EndFolderRead.
 */
#include "widgets/busy_model.h"

namespace mm::ui {

void BusyModel::ClearStop() {
    // Only the operation that runs alone (its own count is the one running) may clear it.
    if (job_depth_ <= 1 && !saving_) stop_ = false;
}

void BusyModel::BeginLongOperation(LongOperation kind) {
    ++long_depth_;
    ++job_depth_;
    if (kind == LongOperation::FolderScan) ++scans_;
    if (kind == LongOperation::SnapshotLoad) ++snapshot_loads_;
}

// Pass the same kind as at the start, or the scan and snapshot counts go wrong. No count drops
// below zero.
void BusyModel::EndLongOperation(LongOperation kind) {
    if (long_depth_ > 0) --long_depth_;
    if (job_depth_ > 0) --job_depth_;
    if (kind == LongOperation::FolderScan && scans_ > 0) --scans_;
    if (kind == LongOperation::SnapshotLoad && snapshot_loads_ > 0) --snapshot_loads_;
}

CommandGate BusyModel::CheckTreeKeyMove() const {
    if (TreeRequestsRefused()) return {false, kMsgWaitCurrentProcess};
    return {};
}

void BusyModel::EndJob() {
    if (job_depth_ > 0) --job_depth_;
}

void BusyModel::SetSaving(bool saving) { saving_ = saving; }

CommandGate BusyModel::Check(Command command) const {
    const bool longProcess = LongProcess();
    switch (command) {
        case Command::SelectFile:
        case Command::LoadSnapshot:
        case Command::SaveSnapshot:
            if (longProcess) return {false, kMsgStopCurrentProcess};
            // Refused without a message, as the text is empty.
            if (saving_) return {false, ""};
            return {};
        case Command::Save:
            if (longProcess) return {false, kMsgWaitCurrentProcess};
            if (saving_) return {false, ""};
            return {};
        case Command::Find:
            if (longProcess || save_job_running_) return {false, kMsgWaitCurrentProcess};
            return {};
    }
    return {};
}

BusyModel::FolderAction BusyModel::RequestFolder(NodeId node) {
    if (TreeRequestsRefused()) return FolderAction::Refused;
    latest_request_ = node;
    if (!folder_loading_) return FolderAction::Read;
    if (node != loading_folder_) {
        stop_ = true;
        return FolderAction::StopRunning;
    }
    return FolderAction::None;
}

void BusyModel::BeginFolderRead(NodeId node) {
    folder_loading_ = true;
    loading_folder_ = node;
    ClearStop();
}

// If A was being read and B was requested meanwhile, this returns B. After a recorded close it
// returns kNoNode, so no new read delays closing.
NodeId BusyModel::EndFolderRead() {
    NodeId read = loading_folder_;
    folder_loading_ = false;
    loading_folder_ = kNoNode;
    if (close_requested_) return kNoNode;
    if (latest_request_ != kNoNode && latest_request_ != read) return latest_request_;
    return kNoNode;
}

void BusyModel::ForgetNode(NodeId node) {
    if (latest_request_ == node) latest_request_ = kNoNode;
}

BusyModel::CloseAction BusyModel::ConfirmClose() {
    // Set even when nothing runs; a deferred close relies on it to end the running work.
    stop_ = true;
    if (Idle()) return CloseAction::CloseNow;
    close_requested_ = true;
    return CloseAction::Deferred;
}

}  // namespace mm::ui
