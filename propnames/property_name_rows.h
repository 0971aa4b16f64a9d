// The rows of the MAPI property-name dictionary, in table order: every tag row by tag (names of one
// tag in code-unit order), then every named-property row by LID. Generated at build time from
// data/propnames/propnames.tsv.
#pragma once

#include <cstddef>
#include <cstdint>

namespace propnames {

struct PropTagRow {
    uint32_t propTag;    // property identifier in the high 16 bits, MAPI type in the low 16 bits
    unsigned sortOrder;  // rank of this name among the names of its property identifier, from 1
    const char* name;
};

struct PropNamedRow {
    int32_t lid;
    const void* propSet;  // the property set is not recorded; always null
    const char* name;
    uint32_t propType;
    const char* area;
};

extern const PropTagRow kTagRows[];
extern const size_t kTagRowCount;
extern const PropNamedRow kNamedRows[];
extern const size_t kNamedRowCount;

}  // namespace propnames
