// A PNG picture of a top-level window as it is on screen (for the window's checks).
#pragma once

#include <string>

class wxWindow;

bool SaveWindowScreenshot(wxWindow* window, const std::string& pngPath);
