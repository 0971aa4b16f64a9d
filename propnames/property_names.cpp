/*
 * Serves one fixed sequence of name rows, the tag rows first and the named rows after them. The
 * stages hand slices of that sequence to a sink; each slice begins at the count where the one
 * before ends, so running them in order gives table order without gaps or repeats. The two lookups
 * read the rows directly and need no stage to have run.
 */
#include "propnames/property_names.h"

#include "propnames/property_name_rows.h"

#include <algorithm>
#include <cstdio>

namespace propnames {
namespace {
constexpr size_t kStageEnd[kStageCount + 1] = {0, 1906, 3821, 4737};
}

size_t RowsAfterStage(int stage) {
    if (stage <= 0) return 0;
    if (stage >= kStageCount) return kTagRowCount + kNamedRowCount;
    return kStageEnd[stage];
}

void AddStage(int stage, IPropertyNameSink& sink) {
    if (stage < 1 || stage > kStageCount) return;
    size_t begin = RowsAfterStage(stage - 1), end = RowsAfterStage(stage);
    for (size_t row = begin; row < end; ++row) {
        if (row < kTagRowCount) {
            const PropTagRow& r = kTagRows[row];
            sink.AddPropertyName(r.propTag, r.sortOrder, r.name);
        } else {
            // Row numbers run on across both tables, so the tag count is taken off to index the
            // named rows.
            const PropNamedRow& r = kNamedRows[row - kTagRowCount];
            sink.AddNamedPropertyName(static_cast<uint32_t>(r.lid), r.propSet, r.name, r.propType, r.area);
        }
    }
}

std::string PropertyName(uint32_t id) {
    // Tag rows come first and hold ids below 0x10000 only; within them the rows are sorted by
    // tag, so the first row of an id is the first row of its tag range.
    if (id <= 0xFFFF) {
        const PropTagRow* end = kTagRows + kTagRowCount;
        // For id 0x0E07 the search starts at 0x0E070000, the lowest tag that id can have, whatever
        // its type.
        const PropTagRow* it = std::lower_bound(kTagRows, end, id << 16,
                                                [](const PropTagRow& r, uint32_t tag) { return r.propTag < tag; });
        if (it != end && (it->propTag >> 16) == id) return it->name;
    }
    for (size_t i = 0; i < kNamedRowCount; ++i)
        if (static_cast<uint32_t>(kNamedRows[i].lid) == id) return kNamedRows[i].name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8X", id);
    return text;
}

const char* TagName(uint32_t propTag) {
    const PropTagRow* end = kTagRows + kTagRowCount;
    const PropTagRow* it = std::lower_bound(kTagRows, end, propTag,
                                            [](const PropTagRow& r, uint32_t tag) { return r.propTag < tag; });
    return it != end && it->propTag == propTag ? it->name : nullptr;
}

}  // namespace propnames
