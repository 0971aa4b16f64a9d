// Mail-server settings kept in the settings file, so a user can correct one without a new
// build: the default IMAP host and port of each provider row of the saving wizard, the
// extra trusted certificate authority and the network time-outs.
//
// Section "ImapServers": "<Provider>Host" (text) and "<Provider>Port" (int) for the providers
// Office365, Gmail (shared by the Gmail and Google Apps rows), Yahoo, AOL, MicrosoftMail and
// iCloud. Section "Imap": "TrustedCaFile" (a PEM file trusted besides the system's
// authorities), "ConnectTimeoutSeconds", "IoTimeoutSeconds", "CommandTimeoutSeconds" (the whole answer to one command).
#pragma once

#include <string>

#include "platform/core/settings.h"
#include "platform/imap/imap_client.h"

namespace imap {

struct ServerDefault {
    std::string host;  // empty: the user types the server
    int port = 0;      // 0: the user types the port
};

// The default server of a save-target row (the task pane's and the output-type page's row
// codes: 11 Office 365, 15 Gmail, 16 Yahoo, 17 AOL, 18 Microsoft consumer mail, 19 iCloud,
// 21 Google Apps). Every other code gives an empty host and port 0.
ServerDefault ProviderServerDefault(int saveTarget, const mm::CSettingsStore& settings);

// Connection options for HOST and PORT with the trusted CA and time-outs of the settings.
ImapConnectOptions ConnectOptionsFromSettings(const std::string& host, int port, const mm::CSettingsStore& settings);

inline constexpr int kDefaultConnectTimeoutSeconds = 15;
inline constexpr int kDefaultIoTimeoutSeconds = 60;
inline constexpr int kDefaultCommandTimeoutSeconds = 300;

}  // namespace imap
