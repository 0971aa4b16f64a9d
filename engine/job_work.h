// What one save job through the agent owns and starts: its private working folders (the messages
// and files handed to the agent), each named by a GUID of its own, so that no two jobs ever share
// a working name; and the start of its agent, which makes the store's destination folder first.
#pragma once

#include <string>

#include "engine/agent_client.h"

// A private folder (0700) named PREFIX and a fresh GUID below the private temporary base, made
// on first use and kept in MADE. "/"-terminated; "" when it cannot be made.
std::string OwnPrivateFolder(std::string& made, const char* prefix);

// Removes a folder OwnPrivateFolder made, with its files (no links followed).
void RemoveOwnFolder(const std::string& path);

// Makes a folder of its own below BASE ("/"-terminated, made when missing): NAME, else NAME(1),
// NAME(2) ..., the first one this call makes itself. The make is exclusive, so two jobs at once
// never share one. Its name; "" when none can be made, the reason then in WHY when given.
std::string ClaimOutputFolder(const std::string& base, const std::string& name, std::string* why = nullptr);

// Removes what an agent that ended without answering may have left of the item file TARGET
// (in a folder of this job's own): the file, possibly cut short or empty, and the temporary
// files ".NAME.XXXXXX" its writer makes beside it.
void RemoveUnansweredItemFile(const std::string& target);

enum class SaveAgentStart { Started, NoDestination, NotStarted };

// Starts AGENT for one save: with OPENSTORE, its store STORENAME in DESTINATION, the folder made
// first when missing; else with its default store. NoDestination: the folder cannot be made
// (the reason in WHY); NotStarted: the agent's reason is in agent.LastError().
SaveAgentStart StartSaveAgent(C1TobrinOutlookComunicator& agent, bool openStore, const std::string& destination,
                              const std::string& storeName, std::string& why);
