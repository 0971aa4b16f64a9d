// Loading a shared library: a small owner over dlopen / dlsym / dlclose.
#pragma once

#include <string>

namespace mm {

class CSharedLibrary {
public:
    CSharedLibrary() = default;
    ~CSharedLibrary() { Close(); }
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;

    // dlopen with RTLD_NOW | RTLD_LOCAL. Closes any library held before. False with LastError().
    bool Open(const std::string& path);
    bool IsOpen() const { return m_handle != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* name) const;
    void Close();
    const std::string& LastError() const { return m_error; }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace mm
