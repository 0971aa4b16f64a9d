// Document conversion through LibreOffice headless, kept running across many
// conversions: one soffice process with a private profile is started on first
// use and stopped by the destructor.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace items {

class OfficeConverter {
public:
    // `workBase`: a private (0700) folder to hold the profile and staging files;
    // empty: a fresh private folder is made under the system temporary folder.
    explicit OfficeConverter(std::filesystem::path workBase = {});
    ~OfficeConverter();
    OfficeConverter(const OfficeConverter&) = delete;
    OfficeConverter& operator=(const OfficeConverter&) = delete;

    // Whether a LibreOffice program (soffice) can be found.
    static bool Available();

    // Converts `input` (HTML, MHTML, RTF, DOC, ...) to `output`; the format is
    // the output's extension: ".doc", ".docx", ".pdf", ".txt", ".rtf", ".odt".
    // HTML input is opened as a word-processing document. Returns false and sets
    // *error on failure; `output` is then absent.
    bool Convert(const std::filesystem::path& input, const std::filesystem::path& output, std::string* error);

    // Converts `data` (a document of the kind `inputExtension` names, e.g.
    // ".html") to `output`, as Convert does.
    bool ConvertData(std::string_view data, const std::string& inputExtension, const std::filesystem::path& output,
                     std::string* error);

    // The process id of the running office (its process group), -1 when none runs.
    int ServerProcessId() const;

    // Stops the running office process (the next Convert starts a new one).
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace items
