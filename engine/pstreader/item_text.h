// Item texts of non-mail items read from a store: the labelled "<ITEM>" blocks
// of appointments, contacts, distribution lists, journal entries and tasks that
// the agent applies to the items it creates (block form), or the plain lines of
// the preview (plain form).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/pstreader/store_types.h"

namespace pstreader {

struct NamedProperty;

// The item image of a message class: 11 contact, 9 task, 0 mail, 10 appointment or
// meeting, 8 journal entry, 12 note, 13 distribution list.
int GetImageIndex123(const std::string& messageClass);

// A UTF-16LE text file as one text, each line (ended by LF, which is dropped)
// followed by CR LF; "" when the file cannot be read.
std::string ReadTextFileLines(const std::string& path);

class ItemTextRenderer {
public:
    // `named`: the store's name-to-id map; `plainForm`: the preview's plain lines.
    ItemTextRenderer(const std::vector<NamedProperty>& named, bool plainForm);

    // The store id of a number-named property: the id of the first map entry with the
    // LID, else the LID itself (low 16 bits).
    uint16_t ResolveNamedPropertyId(uint32_t lid) const;

    std::string AppendItemBlock(const std::string& body, const std::string& value, const std::string& label) const;
    std::string AppendItemBlock(const std::string& body, int32_t value, const std::string& label) const;
    std::string AppendItemBlock(const std::string& body, uint8_t flag, const std::string& label) const;

    // The values of a multi-valued string property; with `search`, when the id yields
    // nothing, the first other multi-valued string property one of whose values
    // mentions "category".
    bool GetCategories(const PROPERTY_LIST& list, uint16_t id, std::vector<std::string>& out, bool search) const;

    std::string SetAppointmentText(const PROPERTY_LIST& list);
    // `subnodeData` gives the raw data of the item's subnodes, asked for only when a
    // distribution list's members are not in its properties.
    std::string SetContactText(const PROPERTY_LIST& list, const std::function<std::vector<Bytes>()>& subnodeData);
    std::string SetJournalText(const PROPERTY_LIST& list);
    std::string SetTaskText(const PROPERTY_LIST& list);

    // One-off entry ids of a multi-valued binary property (or of raw subnode data).
    bool ReadOneOffMembers(const PROPERTY_LIST& list, uint16_t id, std::vector<std::string>& names,
                           std::vector<std::string>& types, std::vector<std::string>& addresses) const;
    bool ReadOneOffMembersFromData(const Bytes& data, std::vector<std::string>& names, std::vector<std::string>& types,
                                   std::vector<std::string>& addresses) const;

    uint64_t m_ftAppointmentStart = 0;

private:
    std::string Date(const PROPERTY_LIST& list, uint16_t id) const;
    std::string JoinedCategories(const PROPERTY_LIST& list) const;
    std::vector<uint32_t> lids_;
    std::vector<uint16_t> ids_;
    bool plain_;
};

}  // namespace pstreader
