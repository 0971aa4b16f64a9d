// The Outlook Express writer of the save engine: opens the store once per source, finds or
// creates the target folder path below the folder chosen in the saving wizard, and stores
// each message (an EML file) as a new unread message of the current folder.
//
// Failures are kept, not dropped: a store that cannot be opened or a folder that cannot
// be made is recorded in Errors(); while no target folder is current every message is
// counted as failed (never stored in a parent folder); a folder whose message file would
// pass the 2 GB limit takes no further message and the rest of its messages are counted
// as not saved.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbx/store.h"

// Number of "\"-terminated parts of a folder path ("A\B\" has two).
int CountPathParts(const std::string& path);
// The text between the index-th "\" and the next one (part 0 starts the path).
std::string GetPathPart(const std::string& path, int index);

class COEWriter {
public:
    enum class ItemResult { Saved, Failed, NotSavedFolderFull };

    explicit COEWriter(mm::dbx::StoreSettings settings);
    ~COEWriter();

    // Connects to the store; false (and an error) when it cannot be opened.
    bool OpenOEStore();
    bool IsStoreOpen() const { return m_store && m_store->IsOpen(); }
    // Finds or creates every part of `path` (each part followed by "\") below `parent`
    // and makes the last one current. False when a part cannot be found or made: no
    // folder is current then and the folder's messages fail. A part the store's code page
    // cannot carry whole is never taken for an existing folder whose name only reads the
    // same in the code page: it gets a folder of its own (its name followed by " (2)",
    // " (3)", ... when that name is taken), found again for the same part by this writer.
    bool OpenOEFolderPath(const std::string& path, uint32_t parent);
    // Sub-folder of `parent` named exactly `name`; 0 when none.
    uint32_t FindOEFolder(const std::string& name, uint32_t parent);
    // Creates a sub-folder; its id, or 0 when it could not be made.
    uint32_t CreateOEFolder(const std::string& name, uint32_t parent);
    // Opens the folder for adding messages (closing the one before).
    bool SetCurrentOEFolder(uint32_t id);
    // Stores one message file in the current folder, unread.
    ItemResult SaveItemToOEFolder(const std::string& emlPath);
    // Writes the current folder's index and counts; the writer stays usable.
    bool Finish();

    uint64_t SavedCount() const { return m_saved; }
    uint64_t FailedCount() const { return m_failed; }
    uint64_t NotSavedFullCount() const { return m_notSavedFull; }
    // Every fault, in order (store, folders, messages), one line each.
    const std::vector<std::string>& Errors() const { return m_errors; }
    // Names of folders that reached the size limit.
    const std::vector<std::string>& FullFolders() const { return m_fullFolders; }
    mm::dbx::Store* StoreForTests() { return m_store.get(); }

private:
    void AddError(const std::string& text);
    // Whether the store's code page holds `name` (UTF-8) without loss.
    bool FitsCodePage(const std::string& name) const;

    mm::dbx::StoreSettings m_settings;
    std::unique_ptr<mm::dbx::Store> m_store;
    std::unique_ptr<mm::dbx::StoreFolder> m_folder;
    bool m_folderFull = false;
    uint64_t m_saved = 0;
    uint64_t m_failed = 0;
    uint64_t m_notSavedFull = 0;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_fullFolders;
    std::vector<char> m_buffer;
    // The folder made or found for each (parent, part) of a path so far.
    std::map<std::pair<uint32_t, std::string>, uint32_t> m_madeFolders;
};

// The text that ends an Outlook Express save: the success text when everything went in,
// otherwise what went wrong and how many messages were not saved.
std::string OutlookExpressEndText(const COEWriter& writer);
