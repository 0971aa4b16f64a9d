/*
 * Turns entries of a settings store into typed values and ready-made texts, and writes such values
 * back. Addresses pass through ReadAddress, which falls back to a built-in default, before they
 * reach link targets, messages or the About text. Scan flags, recent files and looks are tied to
 * numbered entries or ids, so the order of their arrays and tables is part of the stored format.
 */
#include "widgets/window_settings.h"

#include <algorithm>

namespace mm::ui {

// The position in this array picks the section and entry of a flag, so FromArray must use the same
// order or one flag would load another's value.
std::array<bool, 5> ScanFlags::AsArray() const {
    return {askEdbVersion, showAllItemTypes, showAllMessages, allPagesCorrupted, fromMessageTable};
}

ScanFlags ScanFlags::FromArray(const std::array<bool, 5>& v) {
    ScanFlags flags;
    flags.askEdbVersion = v[0];
    flags.showAllItemTypes = v[1];
    flags.showAllMessages = v[2];
    flags.allPagesCorrupted = v[3];
    flags.fromMessageTable = v[4];
    return flags;
}

// Indexes count from 0 and stored names from 1, and each flag has its own section: index 2 is
// Check3 in CHalcineAdvanceSettingDlg3.
std::string ScanFlagSection(int index) { return "CHalcineAdvanceSettingDlg" + std::to_string(index + 1); }
std::string ScanFlagEntry(int index) { return "Check" + std::to_string(index + 1); }

ScanFlags LoadScanFlags(const CSettingsStore& store) {
    std::array<bool, 5> values{};
    for (int i = 0; i < 5; ++i) values[i] = store.GetProfileInt(ScanFlagSection(i), ScanFlagEntry(i), 0) != 0;
    return ScanFlags::FromArray(values);
}

bool SaveScanFlags(CSettingsStore& store, const ScanFlags& flags) {
    const std::array<bool, 5> values = flags.AsArray();
    bool ok = true;
    // The write stands to the left of && so that it runs even after an earlier one failed; one
    // failure makes the result false but does not stop the rest.
    for (int i = 0; i < 5; ++i)
        ok = store.WriteProfileInt(ScanFlagSection(i), ScanFlagEntry(i), values[i] ? 1 : 0) && ok;
    return ok;
}

std::filesystem::path HelpFilePath(const std::filesystem::path& dataFolder) { return dataFolder / kHelpFileName; }

std::string HelpMissingMessage() { return std::string(kHelpFileName) + " file not exist, please reinstall software "; }

std::string HelpNotOpenedMessage(const std::string& path) {
    return "The help file " + path +
           " could not be opened: no web browser is set up on this system. Open the file with a browser to read it.";
}

std::string AddressEntry(Address address) {
    switch (address) {
        case Address::ProductPage: return "ProductPage";
        case Address::ProductListPage: return "ProductListPage";
        case Address::SalesMail: return "SalesMail";
        case Address::SupportMail: return "SupportMail";
        case Address::SupportPage: return "SupportPage";
        case Address::GhostscriptDownloadPage: return "GhostscriptDownloadPage";
    }
    return {};
}

// Placeholders of the installation (reserved example domains) until the real addresses are configured.
std::string DefaultAddress(Address address) {
    switch (address) {
        case Address::ProductPage: return "https://www.example.com/trevalon/";
        case Address::ProductListPage: return "https://www.example.com/products/";
        case Address::SalesMail: return "sales@example.com";
        case Address::SupportMail: return "support@example.com";
        case Address::SupportPage: return "https://support.example.com/";
        case Address::GhostscriptDownloadPage: return "https://www.ghostscript.com/releases/gsdnld.html";
    }
    return {};
}

namespace {
bool HasControlOrSpace(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes of non-ASCII text are negative and would count as control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}
bool StartsWith(const std::string& text, const char* prefix) {
    const std::string p(prefix);
    if (text.size() <= p.size()) return false;
    return std::equal(p.begin(), p.end(), text.begin(),
                      [](char p, char t) { return std::tolower(static_cast<unsigned char>(t)) == p; });
}
bool IsMail(Address address) { return address == Address::SalesMail || address == Address::SupportMail; }
}  // namespace

bool IsWebAddress(const std::string& text) {
    return !HasControlOrSpace(text) && (StartsWith(text, "http://") || StartsWith(text, "https://"));
}

// Needs at least one character on each side of the first @, so a@b passes while @b and a@ do not.
// The excluded colon turns away a value that already carries mailto:, which AddressTarget adds
// itself.
bool IsMailAddress(const std::string& text) {
    const std::size_t at = text.find('@');
    return !HasControlOrSpace(text) && at != std::string::npos && at > 0 && at + 1 < text.size() &&
           text.find_first_of(":/?&<>\"'", 0) == std::string::npos;
}

// The check depends on the kind of address, so a web page stored under a mail entry gives the
// default. The rejected value stays in the store.
std::string ReadAddress(const CSettingsStore& store, Address address) {
    const std::string value = store.GetProfileString(kAddressSection, AddressEntry(address), "");
    const bool valid = IsMail(address) ? IsMailAddress(value) : IsWebAddress(value);
    return valid ? value : DefaultAddress(address);
}

std::string AddressTarget(const CSettingsStore& store, Address address) {
    const std::string value = ReadAddress(store, address);
    return IsMail(address) ? "mailto:" + value : value;
}

std::string AddressNotOpenedMessage(const CSettingsStore& store, Address address) {
    const std::string value = ReadAddress(store, address);
    if (IsMail(address))
        return "The address " + value +
               " could not be opened: no mail program is set up on this system. Write to it from your mail program.";
    return "The page " + value +
           " could not be opened: no web browser is set up on this system. Open the address with a browser to read it.";
}

std::string AboutCaption() { return std::string("About ") + kProductTitle + " - " + kProductVersion; }

std::string AboutText(const CSettingsStore& store) {
    return std::string(kProductTitle) + "\nVersion " + kProductVersion +
           "\n\nSales: " + ReadAddress(store, Address::SalesMail) +
           "\nSupport: " + ReadAddress(store, Address::SupportMail) +
           "\nWeb: " + ReadAddress(store, Address::ProductPage);
}

// Replaces an id kept by StoreLook: after StoreLook with 32833, a successful write here leaves
// 32839 in the store.
int ApplyLook(CSettingsStore& store) {
    (void)store.GetProfileInt("Workspace", kLookEntry, kLookDefaultRead);
    store.WriteProfileInt("Workspace", kLookEntry, kLookApplied);
    return kLookApplied;
}

namespace {
constexpr const char* kRecentSection = "Recent File List";
std::string RecentEntry(int i) { return "File" + std::to_string(i + 1); }
}  // namespace

std::vector<std::string> LoadRecentFiles(const CSettingsStore& store) {
    std::vector<std::string> files;
    for (int i = 0; i < kRecentFileCount; ++i) {
        std::string value = store.GetProfileString(kRecentSection, RecentEntry(i), "");
        // Gaps are closed up: with only File1 and File3 filled the list has two paths, so a
        // position in it need not match the entry number.
        if (!value.empty()) files.push_back(value);
    }
    return files;
}

bool AddRecentFile(CSettingsStore& store, const std::string& path) {
    if (path.empty()) return false;
    std::vector<std::string> files = LoadRecentFiles(store);
    // Removing the path first keeps it from appearing twice: adding c to a, b, c, d gives c, a, b,
    // d. The comparison is exact, so another spelling of the same file counts as a different one.
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
    files.insert(files.begin(), path);
    // The min can only shorten the list; a plain resize to four would pad a short one with empty
    // paths.
    files.resize(std::min<std::size_t>(files.size(), kRecentFileCount));
    bool ok = true;
    // All four entries are written, so one past the end of the list does not keep its old path.
    for (int i = 0; i < kRecentFileCount; ++i)
        ok = store.WriteProfileString(kRecentSection, RecentEntry(i),
                                      i < static_cast<int>(files.size()) ? files[i] : "") &&
             ok;
    return ok;
}

const LookPalette* LookOf(int lookId) {
    // In the order of the commands: Office 2000, Office XP, Office 2003, Windows XP, VS 2005, the four Office 2007
    // colours and VS 2008. The Office 2007 entries are the program's own flat look.
    static const LookPalette kLooks[] = {
        {"Office 2000 Look", 0xD4D0C8, 0xFFFFFF, 0x000080, 0x0000FF},
        {"Office XP Look", 0xDBD8D1, 0xFCFCF9, 0x1F3A68, 0x0046D5},
        {"Office 2003 Look", 0xC4DAFA, 0xD6E4FA, 0x15428B, 0x1F5BC6},
        {"Windows XP Look", 0xECE9D8, 0xD6DFF7, 0x215DC6, 0x215DC6},
        {"VS 2005 Look", 0xECE9D8, 0xF7F6F0, 0x333333, 0x0066CC},
        {"Office 2007 Look (Blue)", 0xFAFAFA, 0xFEFEFE, 0x34495E, 0x3498DB},
        {"Office 2007 Look (Black)", 0xEEEEEE, 0xF1F1F1, 0x1E1E1E, 0x3498DB},
        {"Office 2007 Look (Silver)", 0xE5E5E5, 0xF3F3F3, 0x1E1E1E, 0x3498DB},
        {"Office 2007 Look (Aqua)", 0xECF0F1, 0xFEFEFE, 0x34495E, 0x16A085},
        {"VS 2008 Look", 0xE9ECFA, 0xF5F7FD, 0x2B3A55, 0x3366CC},
    };
    // The range check must come before the id is used as an index, and the table needs one row for
    // each id in order: 32839 - 32833 = 6 picks the seventh row.
    if (lookId < kLookFirst || lookId > kLookLast) return nullptr;
    return &kLooks[lookId - kLookFirst];
}

bool StoreLook(CSettingsStore& store, int lookId) {
    // LookOf doubles as the range check, so an id without a palette is not stored.
    if (!LookOf(lookId)) return false;
    store.WriteProfileInt("Workspace", kLookEntry, lookId);
    return true;
}

}  // namespace mm::ui
