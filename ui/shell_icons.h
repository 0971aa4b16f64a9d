// File-type icons from the desktop's icon theme: one image list per icon size for the whole program (the
// "system image list"), to which the icon of a file type is added the first time a name of that type asks for it.
#pragma once

#include <string>
#include <vector>

class wxImageList;

class CUseShGetFileInfo {
public:
    virtual ~CUseShGetFileInfo() = default;
    // The program's list of file-type icons, 16 pixels (small) or 32. Not owned by the caller.
    wxImageList* GetSystemImageList(bool small);
    // The index in that list of the icon of a file named `name` (the file need not exist). Index 0 is the plain
    // file icon, used when the theme has none for the type.
    int GetIconIndex(const std::string& name, bool small);
};

// The theme's icon names for a file name's type, most specific first (for "a.pdf": "application-pdf", ...).
std::vector<std::string> FileTypeIconNames(const std::string& name);
