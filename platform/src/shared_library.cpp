#include "brelk/platform/shared_library.hpp"

#include <dlfcn.h>

namespace brelk::platform {

namespace {

std::string loader_text(const std::string& fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

void SharedLibrary::Closer::operator()(void* handle) const noexcept {
    if (handle != nullptr) ::dlclose(handle);
}

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        return fail(ErrorKind::NotFound, "Cannot load " + name + ": " + loader_text("not found"));
    }
    return SharedLibrary(handle);
}

Result<void*> SharedLibrary::raw_symbol(const std::string& name) const {
    ::dlerror();
    void* address = ::dlsym(handle_.get(), name.c_str());
    if (address == nullptr) {
        return fail(ErrorKind::NotFound,
                    "Missing symbol " + name + ": " + loader_text("not found"));
    }
    return address;
}

}  // namespace brelk::platform
