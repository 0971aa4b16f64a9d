// The login page's test login against a private Dovecot on 127.0.0.1: a closed port and a
// wrong password give the page's two texts, a good login is stored, and the server's
// certificate must come from the trusted authority.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "dialogs/saving_pages.h"
#include "dovecot_harness.h"
#include "platform/core/settings.h"

using namespace mm::dialogs;
namespace fs = std::filesystem;

namespace {

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the kernel pick a free one at bind; getsockname then tells
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The suite shares one server, while each test gets its own settings and wizard state.
class LoginPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new mmtest::DovecotServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Takes the wizard as far as the login page: an IMAP output is chosen and the filters are
    // passed with their defaults, since LoginFinish works on that state.
    void SetUp() override {
        ASSERT_TRUE(server_->Running()) << server_->StartError();
        dir_ = fs::temp_directory_path() / ("mm_login_page_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        settings_ = std::make_unique<mm::CSettingsStore>(dir_ / "settings.ini");
        // Written before any login, so that the server's certificate can be checked against its
        // own authority.
        settings_->WriteProfileString("Imap", "TrustedCaFile", server_->CaFile());
        state_ = std::make_unique<SavingWizardState>(*settings_);
        // The row is looked up by its text, so the test does not rely on its position in the grid.
        const auto& lines = OutputGridLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text == "Company IMAP Account") ASSERT_TRUE(state_->OutputTypeNext(static_cast<int>(i)).ok);
        ASSERT_TRUE(state_->FiltersNext().ok);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The third and fourth fields, the folder option and its name, stay off and empty. The tester
    // is made anew for each call, after any change a test has made to the settings.
    PageResult Finish(const std::string& login, const std::string& password, int port) {
        return state_->LoginFinish({login, password, false, "", "127.0.0.1", std::to_string(port)},
                                   SettingsLoginTester(*settings_));
    }

    static inline mmtest::DovecotServer* server_ = nullptr;
    fs::path dir_;
    std::unique_ptr<mm::CSettingsStore> settings_;
    std::unique_ptr<SavingWizardState> state_;
};

TEST_F(LoginPageTest, AClosedPortAndAWrongPasswordGetThePagesTexts) {
    // Login and password are right here, so only the port can be the cause of the failure.
    PageResult r = Finish("walker", mmtest::DovecotServer::Password(), ClosedPort());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, imap::kConnectFailedText);
    // Now the port answers and only the password is wrong, which has to give the other text.
    r = Finish("walker", "not-the-password", server_->TlsPort());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, imap::kLoginFailedText);
    // Neither failed attempt may leave a login behind for the save.
    EXPECT_TRUE(state_->imap.m_strLogin.empty());
}

TEST_F(LoginPageTest, AGoodLoginIsStoredForTheSave) {
    // Both ports are tried on the same wizard state, so the second login must replace the port
    // stored by the first.
    for (int port : {server_->TlsPort(), server_->PlainPort()}) {
        const PageResult r = Finish("walker", mmtest::DovecotServer::Password(), port);
        ASSERT_TRUE(r.ok) << port << ": " << r.message;
        EXPECT_EQ(state_->imap.m_nPort, port);
        EXPECT_EQ(state_->imap.m_strHost, "127.0.0.1");
    }
}

TEST_F(LoginPageTest, AServerWhoseCertificateIsNotTrustedIsRefused) {
    // The login, password and port are those that succeed in the test above; only the authority
    // differs, so the refusal can come only from the certificate.
    settings_->WriteProfileString("Imap", "TrustedCaFile", server_->OtherCaFile());
    const PageResult r = Finish("walker", mmtest::DovecotServer::Password(), server_->TlsPort());
    EXPECT_FALSE(r.ok);
    // rfind from position 0 matches only at the start of the text, so whatever follows these words
    // is left open.
    EXPECT_EQ(r.message.rfind("Unable to connect destination server", 0), 0u) << r.message;
}

}  // namespace
