// Save Snapshot and Load Snapshot without the window. Save writes one snapshot per loaded source, at the path
// the snapshot dialog gives; Load checks a snapshot's head and puts its source into the emptied folder tree as
// the one checked, loaded source.
#pragma once

#include <functional>
#include <string>

#include "ui/frame_logic.h"

namespace mm::ui {

inline constexpr const char* kMsgSnapshotSaveError =
    "Error while saving snapshot.\r\nIt can happen due to one of the following reasons:\r\n\r\nNo file(s) "
    "added.\r\nFile(s) added but folders not expanded.\r\nFile(s) are highly corrupted.";

class SnapshotCommands {
public:
    // The snapshot dialog for one source: the chosen file path, or empty when the user cancelled.
    using AskSnapshotPath = std::function<std::string(const std::string& sourcePath)>;

    SnapshotCommands(FrameLogic& logic, FrameHost& host) : logic_(logic), host_(host) {}

    // Save Snapshot. Returns the number of snapshot files written.
    int Save(const AskSnapshotPath& ask);
    // Runs the gate of Load Snapshot; false (after its message, if any) when it must not start.
    bool BeginLoad();
    // Load Snapshot of the chosen `file` (empty: the chooser was cancelled, nothing happens). Returns the new root,
    // or kNoNode when nothing was loaded.
    NodeId Load(const std::string& file);

    const std::string& LastSourcePath() const { return last_source_path_; }
    const std::string& WorkTempFolder() const { return work_temp_folder_; }

private:
    FrameLogic& logic_;
    FrameHost& host_;
    std::string last_source_path_;
    std::string work_temp_folder_;
};

}  // namespace mm::ui
