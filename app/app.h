// CRavelstoneApp (one instance, theApp): the application object and the program's shared state.
// Members are public and reached directly, on the UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "propnames/property_names.h"

class CHalcineMailPreviewView;
class CBCGPReportCtrlEXHIGHT;
class CAdvancePropertyView;

// What the saving wizard chose.
struct ST_SAVE_SELECTION {
    bool m_bPstOutput = false;    // OUTPUT_TYPE 1
    bool m_bStoreOutput = false;  // OUTPUT_TYPE 1 or 3
    std::string m_strSavePath;
    int32_t m_nOEFolderChoice = 0;
    int32_t m_nOutputType = 0;
    std::string m_strAccountName;
    std::string m_strServerAddress;
    int32_t m_nServerPort = 0;  // 0: none
};

class CRavelstoneApp : public propnames::IPropertyNameSink {
public:
    // Adds the first stage of the property-name dictionary.
    CRavelstoneApp();

    // The non-window part of the application's initialisation, in order: daily log opened in
    // GetLogFolder() as "Fennaway", launch line logged, a second instance refused (logged and
    // shown through the prompt; returns false), settings opened, prerequisites checker started.
    // The single-instance guard and the bridge are set up before it (StartApplication).
    bool InitInstance();
    int ExitInstance() { return 0; }
    // Starts the prerequisites checker when one is installed in the program folder.
    static bool RunDependencyChecker();

    // Property-name dictionary (two lists kept in step), filled in three stages: the constructor
    // adds stage 1, InitInstance stage 2 once the log is open, the main window stage 3.
    void AddPropertyNameStage(int stage) { propnames::AddStage(stage, *this); }
    // Appends TAG >> 16 and NAME; the sort order is not kept.
    void AddPropertyName(uint32_t tag, unsigned sortOrder, const char* name) override;
    // Appends ID unshifted and NAME; set, type and area are not kept.
    void AddNamedPropertyName(uint32_t id, const void* propertySet, const char* name, uint32_t type,
                              const char* area) override;
    // The name of the first row whose id equals ID, else ID as "0x%.8X".
    std::string GetPropertyName(unsigned id) const;

    // Profile settings (the user's settings file).
    int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue) const;
    std::string GetProfileString(const std::string& section, const std::string& entry,
                                 const std::string& defaultValue = std::string()) const;
    bool WriteProfileInt(const std::string& section, const std::string& entry, int value);
    bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value);

    // The log folder: the program folder's "VodrelPanelLogs" when it can be written, else the
    // user's state folder ($XDG_STATE_HOME or ~/.local/state)/MailMigrator/VodrelPanelLogs.
    // Created when missing; the text ends with "/".
    static std::string GetLogFolder();
    // The same choice for a given program folder (empty: none).
    static std::string ChooseLogFolder(const std::string& programFolder);

    std::vector<uint32_t> m_listPropIds;
    std::vector<std::string> m_listPropNames;
    bool m_bFindResultSave = false;
    int32_t m_nFindSaveMode = 0;
    int32_t m_bSavingFromFind = 0;
    std::string m_strCurrentSourcePath;
    std::string m_strReportTitle;
    std::string m_strReportColumn1;
    std::string m_strReportColumn2;
    bool m_bSaving = false;
    ST_SAVE_SELECTION m_saveSelection;
    CHalcineMailPreviewView* m_pMailPreviewView = nullptr;   // not owned
    CBCGPReportCtrlEXHIGHT* m_pPropertyGrid = nullptr;       // not owned
    CAdvancePropertyView* m_pAdvancePropertyView = nullptr;  // not owned
};

extern CRavelstoneApp theApp;
