find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS system)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(date REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
if(BRELK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Asio is used with C++20 coroutines and without deprecated interfaces.
add_library(brelk_asio INTERFACE)
target_link_libraries(brelk_asio INTERFACE Boost::headers Boost::system Threads::Threads)
target_compile_definitions(brelk_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_HAS_CO_AWAIT
  BOOST_BEAST_USE_STD_STRING_VIEW)

# The desktop: QtCore for its infrastructure (culture, text formatting); the program itself is
# Qt Quick with its QML compiled in, tested with Qt Test.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Qml Quick QuickControls2 Test)
