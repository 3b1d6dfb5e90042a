#pragma once

// A shared library loaded at run time, for dependencies that only some commands need:
// loading them at start-up would slow every command down.
//
//     auto lib = SharedLibrary::open("libcurl.so.4");
//     auto init = lib->symbol<CURL* (*)()>("curl_easy_init");
//
// A loaded library stays in the process for good (its code may have left handlers
// and threads behind); the object owns the handle, the symbols stay valid.

#include <memory>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::platform {

class SharedLibrary {
  public:
    // Loads the library by file name, searched as the dynamic linker does (so
    // LD_LIBRARY_PATH applies); the loader's own text when it cannot.
    static Result<SharedLibrary> open(const std::string& name);

    // The address of a symbol, cast to the pointer type the caller names.
    template <class Pointer>
    Result<Pointer> symbol(const std::string& name) const {
        auto address = raw_symbol(name);
        if (!address) return std::unexpected(address.error());
        return reinterpret_cast<Pointer>(*address);
    }

  private:
    struct Closer {
        void operator()(void* handle) const noexcept;
    };
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    Result<void*> raw_symbol(const std::string& name) const;

    std::unique_ptr<void, Closer> handle_;
};

}  // namespace brelk::platform
