// C1TobrinOutlookComunicator: the main program's side of the conversation with the
// OutlookAgent program. It starts the agent as a separate process under a window title
// of its own ("<GUID>{...}"), and sends it the three requests: open or create a store,
// select or create a folder, write one item. Item content travels in exchange files
// that the item saver writes before each write request.
//
// Every send waits for the agent's answer while it pumps the window through `poll`
// (at least every 100 ms); the poll ends the wait when the user asks to stop or the
// time-out is up, and a dead agent ends it at once. The agent's replies that arrive
// during a request (store opened, store size) go to the reply handler.
//
// Every agent has an exchange folder of its own below the private temporary base, named by
// the GUID of its title; the item files of its requests go there (ExchangeFolder). The agent
// removes it when it ends; after an agent that was killed or died, CloseAgent does.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/save_services.h"

// The replies the agent sends while it handles a request.
class IAgentReplyHandler {
public:
    virtual ~IAgentReplyHandler() = default;
    virtual void OnStoreOpened(const std::string& path, const std::string& name) = 0;
    virtual void OnStoreSize(uint64_t size) = 0;
};

class C1TobrinOutlookComunicator {
public:
    C1TobrinOutlookComunicator();
    ~C1TobrinOutlookComunicator();
    C1TobrinOutlookComunicator(const C1TobrinOutlookComunicator&) = delete;
    C1TobrinOutlookComunicator& operator=(const C1TobrinOutlookComunicator&) = delete;

    // Starts a new agent process and sends it the open-store request; true when the
    // agent accepted it. Texts 5 and 6 are accepted and not used.
    bool StartAgent(const std::string& targetFolder, const std::string& storeName, const std::string& text3,
                    const std::string& text4, const std::string& text5, const std::string& text6, uint8_t flag);
    bool SelectFolder(const std::string& folderPath, int kind);
    bool WriteItem(const std::string& workFolder, const std::string& targetText, int code);
    // The write request in two steps: SendWriteItem sends it and returns at once (false when
    // it could not be sent); FinishRequest waits for the answer of the request in flight and
    // tells whether the agent took it. The exchange files must stay as they are until then.
    // Any other request first finishes the one in flight.
    bool SendWriteItem(const std::string& workFolder, const std::string& targetText, int code);
    // A write request sent while earlier ones still wait for their answers: the agent takes
    // requests in order and answers each in turn. Only when the agent has read the item file
    // of the request before (the caller watches it); the answers are collected in the order
    // sent, each by one FinishRequest.
    bool SendWriteItemAhead(const std::string& workFolder, const std::string& targetText, int code);
    // Finishes the oldest request in flight.
    bool FinishRequest();
    // The number of the last write request sent to the agent now running (the write requests
    // sent to it, counted from 1); 0 before the first.
    uint64_t LastWriteRequest() const { return m_nWriteRequests; }
    // After the agent ended or stopped answering (it is ended then, so that nothing of it still
    // reads a working folder or an item file): whether the item of write request REQUEST is in
    // its PST store, as the agent's record and the store's header on disk show.
    bool StoredBeforeItEnded(uint64_t request) const;
    bool HasRequestInFlight() const { return !m_codesInFlight.empty(); }
    // Waits until FD is readable (true) or the agent has sent something or has gone (false);
    // the window is pumped meanwhile. After the request time-out the agent counts as gone.
    bool WaitForFdBeforeAnswer(int fd);
    // Asks the running agent to close and waits (bounded) for the process to end; an agent
    // that does not end in time is ended.
    void CloseAgent();

    // Where the agent program is; empty: "OutlookAgent" in the program folder.
    std::string m_strAgentProgram;
    // Called about every 50 ms while a request waits for its answer (pumps the window).
    WaitPoll m_poll;
    // The longest one request may wait for its answer; after it the agent counts as gone.
    int m_nRequestTimeoutMs = 0;
    IAgentReplyHandler* m_pReplies = nullptr;

    const std::string& Title() const { return m_strTitle; }
    // Why the last request failed: the agent's own reason when it gave one ("No space left on
    // device"), else what went wrong on the way.
    const std::string& LastError() const { return m_strLastError; }
    // What the agent said about the item of the last request it took (what was left out of
    // it); empty when nothing.
    const std::string& LastNote() const { return m_strLastNote; }
    bool IsRunning() const;
    // Whether the last StartAgent got as far as starting the agent's process (a start that
    // then failed was the agent's own end, not a program that is missing or names too long).
    bool Launched() const { return m_bLaunched; }
    // The exchange folder of the agent last started ("/"-terminated); empty before the first
    // start or when the title carries no GUID.
    const std::string& ExchangeFolder() const { return m_strExchangeFolder; }

private:
    // The conversation is lost: the agent is ended and reaped at once, and what it stored is
    // read back.
    void Broke(std::string error);
    // Removes the stores of the requested name that the ended agent made but never committed.
    void RemoveUncommittedStores() const;
    uint64_t m_nWriteRequests = 0;
    std::string m_strRequestedFolder, m_strRequestedStore;  // what the last StartAgent asked for
    std::filesystem::file_time_type m_started;              // when it did
    std::string m_strStorePath;                             // the store the agent opened
    std::vector<uint64_t> m_storedWhenEnded;                // see StoredBeforeItEnded
    bool Send(uint32_t code, const void* payload, uint32_t size);
    bool SendOnly(uint32_t code, const void* payload, uint32_t size, bool ahead = false);
    std::deque<uint32_t> m_codesInFlight;

    bool m_bLaunched = false;
    std::string m_strTitle;
    std::string m_strExchangeFolder;
    std::string m_strLastError;
    std::string m_strLastNote;
    struct Impl;
    Impl* m_pImpl = nullptr;
};
