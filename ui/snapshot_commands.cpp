#include "ui/snapshot_commands.h"

#include <filesystem>
#include <system_error>

#include "ui/snapshot_file.h"

namespace mm::ui {

int SnapshotCommands::Save(const AskSnapshotPath& ask) {
    if (!logic_.CheckCommand(Command::SaveSnapshot)) return 0;
    const std::vector<NodeId> roots = logic_.SourceRoots();
    if (roots.empty()) {
        host_.ShowMessage(kMsgSnapshotSaveError);
        return 0;
    }
    int written = 0;
    for (NodeId root : roots) {
        const FolderNode* node = logic_.Tree().Get(root);
        if (!node) continue;
        const std::string source = node->text;
        const std::string path = ask(source);
        if (path.empty()) continue;
        SnapshotHeader head;
        head.sourcePath = source;
        head.workFolder = work_temp_folder_;
        std::error_code ec;
        if (std::filesystem::is_regular_file(source, ec)) head.sourceSize = std::filesystem::file_size(source, ec);
        std::string error;
        if (WriteMailboxSnapshot(path, head, error)) ++written;
        else host_.ShowMessage(error);
    }
    return written;
}

bool SnapshotCommands::BeginLoad() { return logic_.CheckCommand(Command::LoadSnapshot); }

NodeId SnapshotCommands::Load(const std::string& file) {
    if (file.empty()) return kNoNode;
    LongOperationScope scope(logic_.Busy(), LongOperation::SnapshotLoad);
    // The tree is emptied before the check: a refused snapshot leaves no source behind.
    logic_.ClearSources();
    SnapshotHeader head;
    std::string error;
    if (!ReadSnapshotHeader(file, head, error)) {
        host_.ShowMessage(error);
        return kNoNode;
    }
    last_source_path_ = head.sourcePath;
    work_temp_folder_ = head.workFolder;
    const NodeId root = logic_.LoadSourceFile(head.sourcePath);
    logic_.RegisterSourceRoot(root);
    host_.CollapseOtherItemsPane();
    return root;
}

}  // namespace mm::ui
