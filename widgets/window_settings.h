// What the window keeps in the user's settings file, and the texts and addresses of help, support and About:
// the five scan flags of the Settings dialog, the installation's web pages and mail addresses, the look, and
// the four most recent source files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/settings.h"

namespace mm::ui {

// ---- scan flags ("Check1" ... "Check5" of the sections "CHalcineAdvanceSettingDlg1" ... "5")
struct ScanFlags {
    bool askEdbVersion = false;      // Check1
    bool showAllItemTypes = false;   // Check2
    bool showAllMessages = false;    // Check3
    bool allPagesCorrupted = false;  // Check4
    bool fromMessageTable = false;   // Check5
    std::array<bool, 5> AsArray() const;
    static ScanFlags FromArray(const std::array<bool, 5>& values);
    bool operator==(const ScanFlags&) const = default;
};
std::string ScanFlagSection(int index);  // index 0..4
std::string ScanFlagEntry(int index);
// Reads the five values (default 0; any non-zero value is 1).
ScanFlags LoadScanFlags(const CSettingsStore& store);
// Writes the five values as 0 or 1 in order; false when one could not be stored.
bool SaveScanFlags(CSettingsStore& store, const ScanFlags& flags);

// ---- help
inline constexpr const char* kHelpFileName = "Trevalon.html";
// The help file in the program's data folder.
std::filesystem::path HelpFilePath(const std::filesystem::path& dataFolder);
// "<name> file not exist, please reinstall software ".
std::string HelpMissingMessage();
// The help file exists but no program could show it (no web browser is set up on this system).
std::string HelpNotOpenedMessage(const std::string& path);

// ---- addresses of the installation (section "Addresses")
inline constexpr const char* kAddressSection = "Addresses";
enum class Address { ProductPage, ProductListPage, SalesMail, SupportMail, SupportPage, GhostscriptDownloadPage };
std::string AddressEntry(Address address);
std::string DefaultAddress(Address address);
// The configured value, or the default when it is missing or not a web page ("http://", "https://") or, for
// the two mail addresses, not a plain address (no scheme, spaces or control characters).
std::string ReadAddress(const CSettingsStore& store, Address address);
// What the shell opens for a link: the page itself, or "mailto:" and the address.
std::string AddressTarget(const CSettingsStore& store, Address address);
// A link that no program could open (no web browser or mail program is set up on this system), with its address.
std::string AddressNotOpenedMessage(const CSettingsStore& store, Address address);
bool IsWebAddress(const std::string& text);
bool IsMailAddress(const std::string& text);

// ---- About
inline constexpr const char* kProductTitle = "Trevalon";
inline constexpr const char* kProductVersion = "1.0";
std::string AboutCaption();                          // "About Trevalon - " and the version
std::string AboutText(const CSettingsStore& store);  // title, version and contact lines

// ---- looks
inline constexpr const char* kLookEntry = "ApplicationLook";
inline constexpr int kLookDefaultRead = 32838;  // what a missing value reads as
inline constexpr int kLookApplied = 32839;      // the one look the program applies and stores
// Every start: the stored value is read (and not used); the applied look is written back.
int ApplyLook(CSettingsStore& store);
// The ten look commands, 32833 to 32842, and what of each the window can draw: its name and the colours of the
// window's own surfaces (0xRRGGBB). The menus, tool bars and tabs are the desktop's and keep its theme.
inline constexpr int kLookFirst = 32833;
inline constexpr int kLookLast = 32842;
struct LookPalette {
    const char* name;
    std::uint32_t face;     // tool bar and status bar
    std::uint32_t pane;     // task pane
    std::uint32_t heading;  // the task pane's group headings
    std::uint32_t link;     // the task pane's tasks
};
// Null for an id outside the ten.
const LookPalette* LookOf(int lookId);
// A look command: its palette is applied (by the window) and the id stored as the look; false for another id.
bool StoreLook(CSettingsStore& store, int lookId);

// ---- the four most recent source files (section "Recent File List", "File1" ... "File4")
inline constexpr int kRecentFileCount = 4;
std::vector<std::string> LoadRecentFiles(const CSettingsStore& store);
// `path` becomes the first entry; an entry equal to it moves up; the list keeps four.
bool AddRecentFile(CSettingsStore& store, const std::string& path);

}  // namespace mm::ui
