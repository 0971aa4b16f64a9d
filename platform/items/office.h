// Document conversion through LibreOffice headless, kept running across many
// conversions.
//
// On first use the converter starts one office (soffice.bin, private profile in
// a 0700 folder under the private temporary base, reachable only through a
// local pipe of the current user) and one small UNO client (office_worker, a
// Python script run by /usr/bin/python3) that stays connected to it; every
// conversion is one request to that client. Both run with a parent-death
// signal, so they end with this program even when it is killed.
//
// A conversion that fails because the office crashed or hung ends with an
// error (a hang after the request time-out); the office is then stopped and the
// next conversion starts a fresh one. An office that has been idle for the idle
// time is stopped and started again when needed.
//
// The office runs without a network where the system allows it (see
// WithoutNetwork), and its profile does not follow links to outside pictures.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace items {

enum class DocumentFormat { ByExtension, Pdf, Doc, Docx, Txt, Rtf, Odt };

struct OfficeOptions {
    // The soffice program (or soffice.bin); empty: looked for in the usual places.
    std::filesystem::path program;
    std::chrono::milliseconds startTimeout{std::chrono::seconds(120)};
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(120)};
    // Stop the office after this long without a conversion; zero: keep it until Stop().
    std::chrono::milliseconds idleStop{0};
};

class OfficeConverter {
public:
    // `workBase`: a private (0700) folder to hold the profile and staging files;
    // empty: a fresh private folder is made under the private temporary base.
    explicit OfficeConverter(std::filesystem::path workBase = {}, OfficeOptions options = {});
    ~OfficeConverter();
    OfficeConverter(const OfficeConverter&) = delete;
    OfficeConverter& operator=(const OfficeConverter&) = delete;

    // Whether a LibreOffice program and its Python bridge can be found.
    static bool Available();
    // Why no office can be started with `program` (empty: the installed one), "" when the
    // program, /usr/bin/python3 and its UNO module are all there. Runs python3 once.
    static std::string StartProblem(const std::filesystem::path& program);

    // Converts `input` (HTML, MHTML, RTF, DOC, DOCX, ...) to `output`, written
    // at exactly that path. The format is `format`, or with ByExtension the
    // output's extension (".doc", ".docx", ".pdf", ".txt", ".rtf", ".odt"). HTML
    // input is opened as a word-processing document. Returns false and sets
    // *error on failure; `output` is then absent.
    bool Convert(const std::filesystem::path& input, const std::filesystem::path& output, std::string* error);
    bool Convert(const std::filesystem::path& input, const std::filesystem::path& output, DocumentFormat format,
                 std::string* error);

    // Converts `data` (a document of the kind `inputExtension` names, e.g.
    // ".html") to `output`, as Convert does.
    bool ConvertData(std::string_view data, const std::string& inputExtension, const std::filesystem::path& output,
                     std::string* error);
    bool ConvertData(std::string_view data, const std::string& inputExtension, const std::filesystem::path& output,
                     DocumentFormat format, std::string* error);

    // Whether the office is started in a network namespace of its own, without any network (where the system
    // allows it: as root, or with user namespaces).
    static bool WithoutNetwork();

    // The process id of the running office (its process group), -1 when none runs.
    int ServerProcessId() const;
    // How many times an office was started by this converter.
    int StartCount() const;
    // The folder holding the profile and staging files (empty before first use).
    std::filesystem::path WorkFolder() const;

    // Stops the running office (the next conversion starts a new one).
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace items
