#include "platform/imap/providers.h"

namespace imap {
namespace {

struct ProviderRow {
    int saveTarget;
    const char* provider;  // settings name
    const char* host;
    int port;
};

// 993 is IMAP over TLS; AOL's row keeps the plain IMAP port 143, where the client then
// requires STARTTLS.
const ProviderRow kRows[] = {
    {11, "Office365", "outlook.office365.com", 993},
    {15, "Gmail", "imap.gmail.com", 993},
    {21, "Gmail", "imap.gmail.com", 993},
    {16, "Yahoo", "imap.mail.yahoo.com", 993},
    {17, "AOL", "imap.aol.com", 143},
    {18, "MicrosoftMail", "outlook.office365.com", 993},
    {19, "iCloud", "imap.mail.me.com", 993},
};

const char kSection[] = "ImapServers";

}  // namespace

ServerDefault ProviderServerDefault(int saveTarget, const mm::CSettingsStore& settings) {
    for (const ProviderRow& row : kRows) {
        if (row.saveTarget != saveTarget) continue;
        ServerDefault d;
        d.host = settings.GetProfileString(kSection, std::string(row.provider) + "Host", row.host);
        d.port = settings.GetProfileInt(kSection, std::string(row.provider) + "Port", row.port);
        if (d.port <= 0 || d.port > 65535) d.port = row.port;
        if (d.host.empty()) d.host = row.host;
        return d;
    }
    return {};
}

ImapConnectOptions ConnectOptionsFromSettings(const std::string& host, int port, const mm::CSettingsStore& settings) {
    ImapConnectOptions o;
    o.host = host;
    o.port = port;
    o.tls.extraCaFile = settings.GetProfileString("Imap", "TrustedCaFile", "");
    o.connectTimeoutSeconds = settings.GetProfileInt("Imap", "ConnectTimeoutSeconds", kDefaultConnectTimeoutSeconds);
    o.ioTimeoutSeconds = settings.GetProfileInt("Imap", "IoTimeoutSeconds", kDefaultIoTimeoutSeconds);
    if (o.connectTimeoutSeconds <= 0 || o.connectTimeoutSeconds > 600)
        o.connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    if (o.ioTimeoutSeconds <= 0 || o.ioTimeoutSeconds > 600) o.ioTimeoutSeconds = kDefaultIoTimeoutSeconds;
    o.commandTimeoutSeconds = settings.GetProfileInt("Imap", "CommandTimeoutSeconds", kDefaultCommandTimeoutSeconds);
    if (o.commandTimeoutSeconds <= 0 || o.commandTimeoutSeconds > 3600)
        o.commandTimeoutSeconds = kDefaultCommandTimeoutSeconds;
    return o;
}

}  // namespace imap
