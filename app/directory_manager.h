// CDirectoryManager: creates every missing folder of a path and deletes a folder tree.
#pragma once

#include <string>

class CDirectoryManager {
public:
    virtual ~CDirectoryManager() = default;

    // Creates every level of PATH, absolute ("/a/b") or relative to the current folder ("a/b").
    // Levels that cannot be made are skipped. False (and nothing created) for an empty path or a
    // path without any "/"; true otherwise.
    static bool CreateFolderPath(std::string path);

    // Deletes the folder with all its files and sub-folders. A symbolic link inside the tree is
    // removed as a link; nothing outside the tree is ever entered or deleted. A PATH that is
    // itself a symbolic link is refused. Returns whether the folder itself was removed (false
    // when anything inside stayed in place, and for an empty path).
    static bool DeleteFolderTree(std::string path);

    // The text before the last "/", or the whole text when it holds none.
    static std::string GetParentFolder(std::string path);
};
