/*
 * Opens the system's zlib at run time, calls a function looked up by name, and checks that a
 * missing symbol or library gives an error naming it.
 */
#include "brelk/platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace brelk::platform {
namespace {

TEST(SharedLibrary, LoadsALibraryAndCallsOneOfItsFunctions) {
    auto lib = SharedLibrary::open("libz.so.1");
    ASSERT_TRUE(lib) << lib.error().message;
    auto version = lib->symbol<const char* (*)()>("zlibVersion");
    ASSERT_TRUE(version) << version.error().message;
    // The first dereference unwraps the result, the call then goes through the function pointer.
    EXPECT_EQ(std::strncmp((*version)(), "1.", 2), 0);

    auto missing = lib->symbol<void (*)()>("no_such_function_here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_NE(missing.error().message.find("no_such_function_here"), std::string::npos);
}

TEST(SharedLibrary, AMissingLibraryIsNamedInTheError) {
    auto lib = SharedLibrary::open("libbrelk-does-not-exist.so.9");
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().kind, ErrorKind::NotFound);
    // Just the prefix is compared, because the loader's own words follow the colon.
    EXPECT_TRUE(lib.error().message.starts_with("Cannot load libbrelk-does-not-exist.so.9: "))
        << lib.error().message;
}

}  // namespace
}  // namespace brelk::platform
