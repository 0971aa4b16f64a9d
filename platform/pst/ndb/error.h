// The error value of the PST layers (pages, blocks, B-trees, heaps, property and
// table contexts), for the writer reading back what it wrote and for the store
// reader alike. Its kind tells a caller what happened; its text names what went
// wrong and, where one structure's field is at fault, that structure and field
// ("B-tree page at a wrong level (BTPAGE.cLevel)").
#pragma once

#include <string>

namespace pst {

enum class ErrorKind {
    None,
    Damaged,   // the bytes are there but do not form the structure
    NotFound,  // a block or node the store names is not in its B-tree
    Io,        // the file could not be opened or read
    CutShort,  // the file ends before what the header says it holds
};

class Error {
public:
    Error() = default;
    // WHAT is the message; STRUCTURE and FIELD, when given, are added as
    // " (STRUCTURE.FIELD)".
    Error(ErrorKind kind, std::string what, const char* structure = nullptr, const char* field = nullptr)
        : kind_(kind), text_(std::move(what)) {
        if (structure && *structure) {
            text_ += std::string(" (") + structure;
            if (field && *field) text_ += std::string(".") + field;
            text_ += ")";
        }
    }
    static Error Damaged(std::string what, const char* structure = nullptr, const char* field = nullptr) {
        return Error(ErrorKind::Damaged, std::move(what), structure, field);
    }
    static Error NotFound(std::string what, const char* structure = nullptr, const char* field = nullptr) {
        return Error(ErrorKind::NotFound, std::move(what), structure, field);
    }
    static Error Io(std::string what) { return Error(ErrorKind::Io, std::move(what)); }
    static Error CutShort(std::string what) { return Error(ErrorKind::CutShort, std::move(what)); }

    ErrorKind Kind() const { return kind_; }
    const std::string& Text() const { return text_; }
    explicit operator bool() const { return kind_ != ErrorKind::None; }

private:
    ErrorKind kind_ = ErrorKind::None;
    std::string text_;
};

}  // namespace pst
