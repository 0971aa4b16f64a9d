#include "platform/core/shared_library.h"

#include <dlfcn.h>

namespace mm {

bool CSharedLibrary::Open(const std::string& path) {
    Close();
    m_error.clear();
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = ::dlerror();
        m_error = e ? e : "cannot load " + path;
        return false;
    }
    return true;
}

void* CSharedLibrary::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    return ::dlsym(m_handle, name);
}

void CSharedLibrary::Close() {
    if (m_handle) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

}  // namespace mm
