// The property-name dictionary is filled in three stages spread over start-up; each stage carries on
// where the one before stopped, and together they add every row once, in table order.
//   stage 1: rows 1 to 1906      (tag rows up to 0x401A0003 "PidTagSentRepresentingFlags")
//   stage 2: rows 1907 to 3821   (tag rows up to 0x8C6F1102 "PR_EMS_AB_UNMERGED_ATTRIBUTES")
//   stage 3: rows 3822 to 4737   (the last tag rows, then every named row, up to LID 0x9000)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace propnames {

// What a stage adds rows to (the application object).
class IPropertyNameSink {
public:
    virtual ~IPropertyNameSink() = default;
    virtual void AddPropertyName(uint32_t propTag, unsigned sortOrder, const char* name) = 0;
    virtual void AddNamedPropertyName(uint32_t lid, const void* propSet, const char* name, uint32_t propType,
                                      const char* area) = 0;
};

constexpr int kStageCount = 3;
// The number of rows added once stages 1 to STAGE have run (0 for stage 0).
size_t RowsAfterStage(int stage);
// Adds the rows of STAGE (1 to 3) to SINK.
void AddStage(int stage, IPropertyNameSink& sink);

// The name the complete dictionary gives a 16-bit property id or a LID: the first row, in table
// order, whose stored id (a tag row's tag >> 16, a named row's LID) equals ID; else ID as
// "0x%.8X". The same answer as the application's lookup once all three stages have run.
std::string PropertyName(uint32_t id);

// The symbolic name of a whole property tag (id and type): the first tag row of exactly that
// tag, in table order ("PR_MESSAGE_FLAGS" for 0x0E070003); null when no row has that tag.
const char* TagName(uint32_t propTag);

}  // namespace propnames
