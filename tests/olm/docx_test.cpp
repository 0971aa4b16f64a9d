// The DOCX package normaliser: fixed parts written into an unpacked package, image reference
// values emptied line by line with the lines kept, embedded media removed; a normalised
// package still opens in LibreOffice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pugixml.hpp>

#include "olm/archive_converter.h"
#include "olm/docx_package.h"
#include "olm_test_util.h"
#include "tests/common/outside_readers.h"

using namespace olmtest;

namespace {

const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so callers that need the file to exist
// have to check for emptiness or compare the content.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts single steps and ignores absolute positions, so a test can see how many lines were worked
// through.
struct CountingProgress : IOlmProgressBar {
    int steps = 0;
    void SetPos(int) override {}
    void StepIt() override { ++steps; }
};

// Counts the entries whose name starts with DocxPart; rfind with position 0 only matches at the
// start. The folder may hold such files from elsewhere, so tests compare the count before and
// after and do not expect zero.
size_t ScratchFilesLeft() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(mm::PrivateTempBase()))
        n += e.path().filename().string().rfind("DocxPart", 0) == 0;
    return n;
}

// Relationship ids and targets of a relationships part, in document order.
std::vector<std::string> Relationships(const fs::path& p) {
    // A part that fails to load records a failure and yields an empty list, so the caller's
    // comparison fails as well but the test runs on.
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(p.c_str())) << p;
    std::vector<std::string> out;
    for (pugi::xml_node r : doc.child("Relationships").children("Relationship"))
        out.push_back(std::string(r.attribute("Id").value()) + " " + r.attribute("Target").value());
    return out;
}

}  // namespace

// One package with what can go wrong: missing folders, a read-only part, nested media and a
// main document whose lines each show one rule of the two passes.
TEST(OlmDocx, NormalisesAnUnpackedPackage) {
    fs::path pkg = TestFolder() / "docx-package";
    // An existing part with other content and no write permission: the fixed text must still
    // replace it.
    WriteText(pkg / "_rels" / ".rels", "old relationships");
    ::chmod((pkg / "_rels" / ".rels").c_str(), 0444);
    // This part is not among the fixed ones, so it has to come through unchanged.
    WriteText(pkg / "word" / "styles.xml", "styles stay");
    WriteText(pkg / "word" / "media" / "image1.png", "png");
    // A second level below media shows that the whole tree is removed, not just the files directly
    // inside it.
    WriteText(pkg / "word" / "media" / "nested" / "image2.emf", "emf");

    // Each pair is one line of the main document before and after. The embed and r:id values are
    // handled independently, and in each line just the first occurrence counts, even if its value
    // is already empty.
    struct Line {
        const char* in;
        const char* out;
    } lines[] = {
        // embed first, r:id later: both emptied
        {"<a:blip r:embed=\"rId7\"/><v:imagedata r:id=\"rId8\"/>", "<a:blip r:embed=\"\"/><v:imagedata r:id=\"\"/>"},
        // two images: only the first of each attribute
        {"<a:blip r:embed=\"rId9\"/><a:blip r:embed=\"rId10\"/><v:imagedata r:id=\"rId11\"/><v:imagedata "
         "r:id=\"rId12\"/>",
         "<a:blip r:embed=\"\"/><a:blip r:embed=\"rId10\"/><v:imagedata r:id=\"\"/><v:imagedata r:id=\"rId12\"/>"},
        // the first value is empty already: the line stays as it is
        {"<a:blip r:embed=\"\"/><a:blip r:embed=\"rId14\"/>", "<a:blip r:embed=\"\"/><a:blip r:embed=\"rId14\"/>"},
        // no closing quote after the prefix
        {"<w:t>ends in embed=\"rId15</w:t>", "<w:t>ends in embed=\"rId15</w:t>"},
        {"<w:t>ends in r:id=\"rId16</w:t>", "<w:t>ends in r:id=\"rId16</w:t>"},
        {"<w:t>Plain text,</w:t>", "<w:t>Plain text,</w:t>"},
        // a CR LF line keeps its CR
        {"<a:blip r:embed=\"rId17\"/>\r", "<a:blip r:embed=\"\"/>\r"},
        // the last line has no break and gets none
        {"<v:imagedata r:id=\"rId18\"/>", "<v:imagedata r:id=\"\"/>"},
    };
    std::string in, expected;
    // The loop variable must stay a reference: its address is compared with that of the last array
    // element to leave out the final line break. A copy would never match, and the last case would
    // gain a break.
    for (const Line& l : lines) {
        in += std::string(l.in) + (&l == &lines[std::size(lines) - 1] ? "" : "\n");
        expected += std::string(l.out) + (&l == &lines[std::size(lines) - 1] ? "" : "\n");
    }
    // The main document is made read-only too, so its rewriting has to cope with that just as the
    // fixed parts do.
    WriteText(pkg / "word" / "document.xml", in);
    ::chmod((pkg / "word" / "document.xml").c_str(), 0444);

    // Taken before the run, so that only files left behind by this run can change the count.
    size_t scratchBefore = ScratchFilesLeft();
    COlmArchiveConverter c("", "");
    CountingProgress progress;
    c.m_pProgress = &progress;
    // The path ends in a slash here and has none in the next test; both forms must work.
    c.NormaliseDocxPackage((pkg.string() + "/"));

    // The comparison is byte for byte, so a lost CR, an added final break or a joined line would
    // show.
    EXPECT_EQ(ReadAll(pkg / "word" / "document.xml"), expected);
    // Eight lines and two passes make 16 steps. The last line counts although it has no break, and
    // so do lines that stay unchanged.
    EXPECT_EQ(progress.steps, 2 * int(std::size(lines))) << "one step per line and pass";
    EXPECT_FALSE(fs::exists(pkg / "word" / "media"));
    EXPECT_EQ(ReadAll(pkg / "word" / "styles.xml"), "styles stay");
    EXPECT_EQ(ScratchFilesLeft(), scratchBefore);

    // Every fixed part: the declaration, one CR LF, the root element on one line.
    const std::pair<const char*, const char*> parts[] = {
        {"[Content_Types].xml", "Types"},
        {"_rels/.rels", "Relationships"},
        {"docProps/app.xml", "Properties"},
        {"docProps/core.xml", "cp:coreProperties"},
        {"word/_rels/document.xml.rels", "Relationships"},
        {"word/theme/theme1.xml", "a:theme"},
    };
    for (const auto& [name, root] : parts) {
        // Binary reading keeps the CR LF visible for the checks below.
        std::string bytes = ReadAll(pkg / name);
        const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        EXPECT_EQ(bytes.substr(0, decl.size()), decl) << name;
        // The one LF is the one that ends the declaration, so the root element contains no break
        // and no break follows it.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1) << name;
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(bytes.c_str())) << name;
        // Parsing alone would accept any well-formed XML; the root name shows that the right text
        // went into the right part.
        EXPECT_STREQ(doc.document_element().name(), root) << name;
    }
    // The helper keeps document order, so the entries are expected as they stand in the part, not
    // sorted by id.
    EXPECT_EQ(Relationships(pkg / "_rels" / ".rels"),
              (std::vector<std::string>{"rId3 docProps/app.xml", "rId2 docProps/core.xml", "rId1 word/document.xml"}));
    // These five ids are all the main document has after the run. An image or link that still
    // named another id would point to nothing, which is why the values in the document are
    // emptied.
    EXPECT_EQ(Relationships(pkg / "word" / "_rels" / "document.xml.rels"),
              (std::vector<std::string>{"rId3 webSettings.xml", "rId2 settings.xml", "rId1 styles.xml",
                                        "rId5 theme/theme1.xml", "rId4 fontTable.xml"}));
    pugi::xml_document types;
    ASSERT_TRUE(types.load_file((pkg / "[Content_Types].xml").c_str()));
    std::vector<std::string> overrides;
    for (pugi::xml_node o : types.child("Types").children("Override"))
        overrides.push_back(o.attribute("PartName").value());
    // The eight overrides match the targets of the two relationship lists, three from the package
    // and five from the document. A new fixed part needs an entry in both places.
    EXPECT_EQ(overrides,
              (std::vector<std::string>{"/word/document.xml", "/word/styles.xml", "/docProps/app.xml",
                                        "/word/settings.xml", "/word/theme/theme1.xml", "/word/fontTable.xml",
                                        "/word/webSettings.xml", "/docProps/core.xml"}));
    pugi::xml_document theme;
    ASSERT_TRUE(theme.load_file((pkg / "word" / "theme" / "theme1.xml").c_str()));
    // pugixml compares element names as plain text, so the a: prefix is simply part of the name
    // and needs no namespace setup. A path that finds nothing gives an empty value, so a missing
    // element shows up as a mismatch and not as a crash.
    EXPECT_STREQ(theme.select_node("/a:theme/a:themeElements/a:fontScheme/a:majorFont/a:latin")
                     .node()
                     .attribute("typeface")
                     .value(),
                 "Cambria");
    EXPECT_STREQ(
        theme.select_node("/a:theme/a:themeElements/a:clrScheme/a:accent6/a:srgbClr").node().attribute("val").value(),
        "F79646");
}

// Without a main document the fixed parts are still written, no document appears and no
// scratch file is left; a part whose folder is taken by a file is skipped, the rest written.
TEST(OlmDocx, PackageWithoutDocumentOrWithABlockedFolder) {
    fs::path pkg = TestFolder() / "docx-nodoc";
    WriteText(pkg / "word" / "media" / "image1.png", "png");
    // A plain file under the folder's name means that docProps cannot be created, so app.xml and
    // core.xml have no place to go.
    WriteText(pkg / "docProps", "a file where the folder should be");
    size_t scratchBefore = ScratchFilesLeft();
    COlmArchiveConverter c("", "");
    c.NormaliseDocxPackage(pkg.string());
    EXPECT_FALSE(fs::exists(pkg / "word" / "document.xml"));
    EXPECT_FALSE(fs::exists(pkg / "word" / "media"));
    EXPECT_EQ(ScratchFilesLeft(), scratchBefore);
    // The blocking file itself must not be removed or overwritten to make room.
    EXPECT_EQ(ReadAll(pkg / "docProps"), "a file where the folder should be");
    // These are the other four of the six fixed parts. The _rels folders and word/theme did not
    // exist before, so they had to be created on the way.
    for (const char* name :
         {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/theme/theme1.xml"})
        EXPECT_TRUE(fs::is_regular_file(pkg / name)) << name;
}

// The result is what stands before the last slash, without the slash. A bare name and a file
// directly under the root both give an empty text, and a trailing slash is merely cut off.
TEST(OlmDocx, FolderOfPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c.xml", "/a/b"},
        {"c.xml", ""},
        {"/c.xml", ""},
        {"a/b/", "a/b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(olm::GetFolderOfPath(in), out) << in;
}

// A package normalised from a document with a picture and a link opens in LibreOffice, its
// text intact, a text run that spans two lines included.
TEST(OlmDocx, NormalisedPackageOpensInLibreOffice) {
    // Both programs are started from exactly these paths further down.
    REQUIRE_OUTSIDE_READERS("/usr/bin/soffice", "/usr/bin/python3");
    fs::path work = TestFolder() / "docx-office";
    fs::path pkg = work / "package";
    const std::string ns = std::string("xmlns:w=\"") + kW + "\"";
    // The picture uses rId6 and the link rId7, both outside the rId1 to rId5 that the normaliser
    // writes, so both must be emptied. The run with "Kept" and "apart" has a CR LF inside its
    // text, which shows whether line-by-line rewriting loses breaks.
    WriteText(
        pkg / "word" / "document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:document " +
            ns +
            " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
            " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
            " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
            " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>\r\n"
            "<w:p><w:r><w:t>First line of the message</w:t></w:r></w:p>\r\n"
            "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/><wp:docPr id=\"1\" name=\"Picture "
            "1\"/>"
            "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
            "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"image1.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
            "<a:blip r:embed=\"rId6\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
            "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"952500\" cy=\"952500\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
            "</a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>\r\n"
            "<w:p><w:hyperlink r:id=\"rId7\"><w:r><w:t>Second line with a link</w:t></w:r></w:hyperlink></w:p>\r\n"
            "<w:p><w:r><w:t>Kept\r\napart</w:t></w:r></w:p>\r\n"
            "<w:sectPr/></w:body></w:document>\r\n");
    // The document's fixed relationships point to styles, settings, webSettings and fontTable, but
    // the normaliser does not write these four. The test supplies minimal ones so that no target
    // is absent.
    WriteText(pkg / "word" / "styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:styles " + ns + "/>");
    WriteText(pkg / "word" / "settings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:settings " + ns + "/>");
    WriteText(pkg / "word" / "webSettings.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:webSettings " + ns + "/>");
    WriteText(pkg / "word" / "fontTable.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:fonts " + ns + "/>");
    // The bytes need not be an image, since the media folder is gone before LibreOffice sees the
    // package.
    WriteText(pkg / "word" / "media" / "image1.png", "not really a picture");

    COlmArchiveConverter c("", "");
    c.NormaliseDocxPackage(pkg.string() + "/");
    ASSERT_FALSE(fs::exists(pkg / "word" / "media"));

    // Zipped by Python, the content types first, as a package must be.
    fs::path docx = work / "normalised.docx";
    // The script stands in single quotes for the shell, so it may use only double quotes itself;
    // the paths come in as quoted arguments. The second sort is stable and its key is false only
    // for [Content_Types].xml, which moves that name to the front and leaves the rest in
    // alphabetical order.
    std::string zip =
        "/usr/bin/python3 -c 'import os, sys, zipfile\n"
        "root, out = sys.argv[1], sys.argv[2]\n"
        "names = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)\n"
        "names.sort(key=lambda n: n != \"[Content_Types].xml\")\n"
        "with zipfile.ZipFile(out, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "    [z.write(os.path.join(root, n), n) for n in names]' " +
        ShellQuote(pkg.string()) + " " + ShellQuote(docx.string());
    int status = 0;
    CommandOutput(zip, &status);
    // Stop here if zipping failed; otherwise the conversion below would report a misleading error.
    ASSERT_EQ(status, 0);

    fs::path out = work / "out";
    fs::create_directories(out);
    // A profile of its own, along with HOME in the work folder, keeps the run apart from the
    // user's settings and from a LibreOffice that is already open. It has to be given as a file
    // URL, not as a plain path.
    std::string profile = "file://" + (work / "profile").string();
    // The time limit of 600 seconds ends a conversion that hangs, and 2>&1 brings error output
    // into the log shown on failure.
    std::string log = CommandOutput("HOME=" + ShellQuote(work.string()) +
                                        " timeout 600 /usr/bin/soffice -env:UserInstallation=" + ShellQuote(profile) +
                                        " --headless --norestore --convert-to txt:Text --outdir " +
                                        ShellQuote(out.string()) + " " + ShellQuote(docx.string()) + " 2>&1",
                                    &status);
    std::string text = ReadAll(out / "normalised.txt");
    // LibreOffice names its output after the input file. An empty text covers both a missing and
    // an empty result, so this check decides whether the package opened at all.
    ASSERT_FALSE(text.empty()) << log;
    EXPECT_NE(text.find("First line of the message"), std::string::npos) << text;
    EXPECT_NE(text.find("Second line with a link"), std::string::npos) << text;
    // Joined words would mean that the break inside the text run was lost. The two halves are then
    // searched separately, because the white space between them may come out as a space or as a
    // break.
    EXPECT_EQ(text.find("Keptapart"), std::string::npos) << text;
    EXPECT_NE(text.find("Kept"), std::string::npos) << text;
    EXPECT_NE(text.find("apart"), std::string::npos) << text;
}
