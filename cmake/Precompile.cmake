# Precompiled headers and unity builds, to cut compile time.
#
# Most translation units spend their time parsing the same third-party headers (the standard
# library, Asio's coroutine core, nlohmann-json, Qt and, in tests, GoogleTest) and generating the
# same inline functions and template instantiations again. Two switches cut both:
#
# BRELK_PCH: each set of heavy headers is compiled once per build folder into a small carrier
# target and every target of the project reuses the carrier that fits it:
#   brelk-pch-lib    libraries (position-independent code, -fPIC)
#   brelk-pch-tests  GoogleTest programs (executables, -fPIE, plus GoogleTest and GoogleMock)
#   brelk-pch-qt     everything that links Qt (Qt compiles -fPIC everywhere; QtCore, QtGui, QtQml
#                    and QtQuick's item and window; not QtTest, whose headers read the per-program
#                    QT_TESTCASE_BUILDDIR), and Asio's awaitable, which the cancellation tokens
#                    bring into most of the desktop's sources
#   brelk-pch-qt-tests the same headers for the test programs that link Qt, made at their own
#                    optimisation level (BRELK_TEST_OPTIMIZATION, when set)
#   brelk-pch-bench  Google Benchmark programs without Qt (executables, -fPIE, the libraries'
#                    headers and Google Benchmark's; GoogleTest's macros would meet its names)
#   brelk-pch-qt-generated the sources qt_add_qml_module generates (plugins, their initialisers,
#                    QML cache loaders): only the QtCore and QtQml headers they include
# g++ uses a precompiled header only when it was built with the same code-generation flags
# (-fPIC or -fPIE, -pthread's _REENTRANT) and with no macro its user lacks, and reports one it
# cannot use (-Winvalid-pch, an error with -Werror). So a carrier defines only what all its users
# define too (brelk_flags gives every target -pthread), and its users get the carrier's
# definitions through the same interface targets. Other programs (one or two files each) keep the
# plain build.
#
# BRELK_UNITY: the sources of each library and program compile in batches of
# BRELK_UNITY_BATCH_SIZE files, so shared inline code is generated once per batch. File-local
# names (anonymous namespaces, static functions) must be distinct within a target's sources.
# The ci preset compiles each target as one batch (size 0): fewest compiles for a build made
# once; developers keep batches of 24, so an edit recompiles a part of a large target.
#
# A target opts out with the properties BRELK_NO_PCH or BRELK_NO_UNITY. Fuzz builds keep the
# plain build. brelk_speed_up_build() applies both to every target at the end of configuring, when
# all targets and their links are known.
#
# ccache caches the carriers and their users with the settings set on its launcher in the
# top-level CMakeLists.txt (sloppiness pch_defines,time_macros; the headers come in with -include).
option(BRELK_PCH "Precompile the heavy third-party headers" ON)
option(BRELK_UNITY "Compile libraries and programs in unity batches" ON)
set(BRELK_UNITY_BATCH_SIZE 24 CACHE STRING "Sources per unity batch (0: one batch per target)")
# The test programs (those linking GoogleTest or QtTest) may compile with flags of their own: the
# code they test is the libraries', built as the programs are, while their own code (fixtures,
# expectations, scripts, the Qt test classes and their moc output) gains nothing from -O2 or from
# line tables (an expectation names its own file and line) and costs the most to compile. A list
# of flags (the ci preset: -O0;-g0). Empty: as the rest of the build.
set(BRELK_TEST_OPTIMIZATION "" CACHE STRING "Optimisation and debug flags of the test programs' own code, a list (empty: the build's)")
# Their links may drop the libraries' debug information too (the ci preset: -Wl,--strip-debug):
# a test program of a build made once, run once and thrown away is read by nobody's debugger,
# and without it the programs take a fifth of the disk (5.6 GB to about 1.2 GB) and link faster.
set(BRELK_TEST_LINK_OPTIONS "" CACHE STRING "Link options of the test programs, a list (empty: the build's)")
# A fuzz build instruments each fuzzed library with flags of its own, which a shared header
# precompiled without them cannot serve; its unity batches stay.
if(BRELK_FUZZ)
  set(BRELK_PCH OFF)
endif()

set(BRELK_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <deque> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <system_error> <thread> <unordered_map> <utility> <variant> <vector>)
set(BRELK_PCH_HEADERS ${BRELK_PCH_STD_HEADERS}
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>
  <nlohmann/json.hpp>)
set(BRELK_TEST_PCH_HEADERS ${BRELK_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
set(BRELK_QT_PCH_HEADERS ${BRELK_PCH_STD_HEADERS} <nlohmann/json.hpp>
  <QtCore/QAbstractListModel> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QHash>
  <QtCore/QList> <QtCore/QLocale> <QtCore/QMetaObject> <QtCore/QObject> <QtCore/QPointer>
  <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QVariant>
  <QtGui/QColor> <QtGui/QGuiApplication> <QtGui/QImage>
  <QtQml/qqml.h> <QtQml/qqmlregistration.h> <QtQml/QQmlComponent> <QtQml/QQmlContext> <QtQml/QQmlEngine>
  <QtQuick/QQuickItem> <QtQuick/QQuickWindow>
  <boost/asio/awaitable.hpp>)
# Loading a header also instantiates the templates its inline code left pending, each time: the
# whole Qt header above costs about 1.5 s of CPU in a unit that uses none of it. The generated
# sources of each QML module are a few lines over these headers and take a header of their own,
# a third of that. Not <QtPlugin> (nor the QtQml plugin header that includes it): it reads
# QT_STATICPLUGIN, which the plugins' initialisers define and the rest do not.
set(BRELK_QT_GENERATED_PCH_HEADERS <QtCore/qdir.h> <QtCore/qhash.h> <QtCore/qstring.h> <QtCore/qurl.h>
  <QtQml/qqmlprivate.h>)

if(BRELK_PCH)
  set(pch_dir "${CMAKE_BINARY_DIR}/pch")
  file(CONFIGURE OUTPUT "${pch_dir}/lib.cpp" CONTENT "// Carrier of the libraries' precompiled header.\n")
  file(CONFIGURE OUTPUT "${pch_dir}/tests.cpp"
       CONTENT "// Carrier of the test programs' precompiled header.\nint main() { return 0; }\n")
  file(CONFIGURE OUTPUT "${pch_dir}/qt.cpp" CONTENT "// Carrier of the Qt targets' precompiled header.\n")

  add_library(brelk-pch-lib STATIC "${pch_dir}/lib.cpp")
  target_link_libraries(brelk-pch-lib PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json)
  target_precompile_headers(brelk-pch-lib PRIVATE ${BRELK_PCH_HEADERS})

  add_executable(brelk-pch-tests "${pch_dir}/tests.cpp")
  target_link_libraries(brelk-pch-tests PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json
                        GTest::gtest GTest::gmock)
  target_precompile_headers(brelk-pch-tests PRIVATE ${BRELK_TEST_PCH_HEADERS})
  if(BRELK_TEST_OPTIMIZATION)
    target_compile_options(brelk-pch-tests PRIVATE ${BRELK_TEST_OPTIMIZATION})
  endif()

  # Only QtCore's definitions: every Qt target has those, while QT_GUI_LIB and the like would
  # make the header unusable for the targets without that module. The other modules' headers
  # need their folders only.
  add_library(brelk-pch-qt STATIC "${pch_dir}/qt.cpp")
  target_link_libraries(brelk-pch-qt PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json Qt6::Core)
  foreach(module Gui Qml Quick)
    target_include_directories(brelk-pch-qt SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(brelk-pch-qt PRIVATE ${BRELK_QT_PCH_HEADERS})
  file(CONFIGURE OUTPUT "${pch_dir}/qt-generated.cpp"
       CONTENT "// Carrier of the precompiled header of Qt's generated QML module sources.\n")
  add_library(brelk-pch-qt-generated STATIC "${pch_dir}/qt-generated.cpp")
  target_link_libraries(brelk-pch-qt-generated PRIVATE brelk_flags Qt6::Core)
  target_include_directories(brelk-pch-qt-generated SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::Qml,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(brelk-pch-qt-generated PRIVATE ${BRELK_QT_GENERATED_PCH_HEADERS})
  if(BRELK_TEST_OPTIMIZATION)
    # A header made at -O2 is refused by a compile at another level (__OPTIMIZE__ and
    # __NO_INLINE__ differ), so the Qt test programs take one of their own.
    file(CONFIGURE OUTPUT "${pch_dir}/qt-tests.cpp"
         CONTENT "// Carrier of the Qt test programs' precompiled header.\n")
    add_library(brelk-pch-qt-tests STATIC "${pch_dir}/qt-tests.cpp")
    target_link_libraries(brelk-pch-qt-tests PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json Qt6::Core)
    foreach(module Gui Qml Quick)
      target_include_directories(brelk-pch-qt-tests SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(brelk-pch-qt-tests PRIVATE ${BRELK_QT_PCH_HEADERS})
    target_compile_options(brelk-pch-qt-tests PRIVATE ${BRELK_TEST_OPTIMIZATION})
  endif()

  if(BRELK_BUILD_BENCH)
    file(CONFIGURE OUTPUT "${pch_dir}/bench.cpp"
         CONTENT "// Carrier of the benchmarks' precompiled header.\nint main() { return 0; }\n")
    add_executable(brelk-pch-bench "${pch_dir}/bench.cpp")
    target_link_libraries(brelk-pch-bench PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json
                          benchmark::benchmark)
    target_precompile_headers(brelk-pch-bench PRIVATE ${BRELK_PCH_HEADERS} <benchmark/benchmark.h>)
  endif()
endif()

# The project's targets in <dir> and its subfolders.
function(_brelk_folder_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _brelk_folder_targets("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets <target> links directly, with $<LINK_ONLY:...> unwrapped and other generator
# expressions left out.
function(_brelk_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND links ${own})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND links ${iface})
  endif()
  set(result "")
  foreach(item IN LISTS links)
    if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(NOT item MATCHES "[$<>]")
      list(APPEND result "${item}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Whether <target> links a Qt module, directly or through the project's libraries.
function(_brelk_links_qt target out)
  get_property(known GLOBAL PROPERTY BRELK_LINKS_QT_${target} SET)
  if(known)
    get_property(value GLOBAL PROPERTY BRELK_LINKS_QT_${target})
    set(${out} ${value} PARENT_SCOPE)
    return()
  endif()
  # Marked first, so a cycle of static libraries ends.
  set_property(GLOBAL PROPERTY BRELK_LINKS_QT_${target} OFF)
  set(value OFF)
  _brelk_direct_links(${target} links)
  foreach(item IN LISTS links)
    if(item MATCHES "^Qt6?::")
      set(value ON)
      break()
    endif()
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        _brelk_links_qt(${item} sub)
        if(sub)
          set(value ON)
          break()
        endif()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY BRELK_LINKS_QT_${target} ${value})
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The carrier whose precompiled header <target> can use, or "" for none.
function(_brelk_pch_carrier target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  _brelk_links_qt(${target} qt)
  if(qt)
    set(${out} brelk-pch-qt PARENT_SCOPE)
  elseif(type STREQUAL "EXECUTABLE")
    _brelk_direct_links(${target} links)
    if(links MATCHES "(^|;)GTest::")
      set(${out} brelk-pch-tests PARENT_SCOPE)
    elseif(links MATCHES "(^|;)benchmark::" AND TARGET brelk-pch-bench)
      set(${out} brelk-pch-bench PARENT_SCOPE)
    endif()
  else()
    set(${out} brelk-pch-lib PARENT_SCOPE)
  endif()
endfunction()

# Whether moc writes anything into <target>'s mocs_compilation.cpp: it holds the moc output of the
# headers that sit beside the target's sources (or are listed among them) and declare a
# meta-object; a source's own Q_OBJECT classes go into the source's "<name>.moc".
function(_brelk_moc_collects_headers target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(headers "")
  foreach(source IN LISTS sources)
    if(source MATCHES "[$<>]")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    if(source MATCHES "\\.(h|hh|hpp|hxx)$")
      list(APPEND headers "${source}")
    elseif(source MATCHES "\\.(c|cc|cpp|cxx)$")
      string(REGEX REPLACE "\\.[^./]+$" "" stem "${source}")
      foreach(ext IN ITEMS .h .hh .hpp .hxx _p.h)
        if(EXISTS "${stem}${ext}")
          list(APPEND headers "${stem}${ext}")
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  foreach(header IN LISTS headers)
    if(EXISTS "${header}")
      file(STRINGS "${header}" meta REGEX "Q_(OBJECT|GADGET|NAMESPACE)" LIMIT_COUNT 1)
      if(meta)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# moc's collected output for <target> (<target>_autogen/mocs_compilation.cpp). Most of the
# desktop's targets have every Q_OBJECT class in a source file, so that file is empty and loading
# the precompiled header is all its compile would do (over a second each, for some hundred
# targets): it compiles without the header. Where it holds headers' meta-objects and the target
# compiles in unity batches, it joins a batch through a one-line source instead of compiling on
# its own, so the headers it includes are read once with the target's sources.
function(_brelk_place_moc_output target use_pch)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  if(NOT autogen_dir)
    set(autogen_dir "${binary_dir}/${target}_autogen")
  endif()
  set(mocs "${autogen_dir}/mocs_compilation.cpp")
  _brelk_moc_collects_headers(${target} collects)
  get_target_property(unity ${target} UNITY_BUILD)
  if(collects AND unity)
    # The name must not look like a moc file ("moc_*.cpp", "*.moc"): AUTOMOC reads the
    # includes of the batches.
    set(unity_mocs "${binary_dir}/CMakeFiles/${target}.dir/unity_mocs.cpp")
    file(CONFIGURE OUTPUT "${unity_mocs}" CONTENT "#include \"${mocs}\"\n")
    set_source_files_properties("${mocs}" TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${unity_mocs}")
    set_source_files_properties("${unity_mocs}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOMOC ON)
  elseif(NOT collects AND use_pch)
    set_source_files_properties("${mocs}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# <target> takes <carrier>'s precompiled header, with the interface targets that give it the
# carrier's definitions.
function(_brelk_use_carrier target carrier)
  if(carrier STREQUAL "brelk-pch-lib")
    target_link_libraries(${target} PRIVATE brelk_asio nlohmann_json::nlohmann_json)
  elseif(carrier STREQUAL "brelk-pch-tests")
    target_link_libraries(${target} PRIVATE brelk_asio nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  elseif(carrier MATCHES "^brelk-pch-qt(-tests)?$")
    target_link_libraries(${target} PRIVATE brelk_asio nlohmann_json::nlohmann_json Qt6::Core)
  elseif(carrier STREQUAL "brelk-pch-qt-generated")
    target_link_libraries(${target} PRIVATE Qt6::Core)
  elseif(carrier STREQUAL "brelk-pch-bench")
    target_link_libraries(${target} PRIVATE brelk_asio nlohmann_json::nlohmann_json benchmark::benchmark)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# The targets qt_add_qml_module makes beside a module's own library (<lib>plugin, <lib>plugin_init,
# <lib>_qmlcache) each compile a generated source or two that include a large part of QtCore and
# QtQml: three seconds for `#include <QtPlugin>` alone, once per module. They take the precompiled
# header of those headers (brelk-pch-qt-generated), with the macros and flags its carrier was made
# with; the empty moc output
# of each compiles without it. Resources (<lib>_resources_<n>) hold data only and keep their build.
function(_brelk_qt_generated_pch target)
  if(NOT target MATCHES "^(.+)(plugin|plugin_init|_qmlcache)$")
    return()
  endif()
  set(module "${CMAKE_MATCH_1}")
  get_target_property(type ${target} TYPE)
  if(NOT TARGET "${module}" OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  _brelk_links_qt(${module} qt)
  if(NOT qt)
    return()
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  _brelk_use_carrier(${target} brelk-pch-qt-generated)
  _brelk_place_moc_output(${target} brelk-pch-qt-generated)
endfunction()

# Precompiled headers and unity batches for every compiled target of the project that takes the
# project's flags (brelk_flags); of Qt's own generated targets, the plugins, their initialisers
# and QML caches take the Qt header (above), resources keep their plain build.
function(brelk_speed_up_build)
  if(NOT BRELK_PCH AND NOT BRELK_UNITY AND NOT BRELK_TEST_OPTIMIZATION)
    return()
  endif()
  _brelk_folder_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^brelk-pch-")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(own_links ${target} LINK_LIBRARIES)
    if(NOT own_links OR NOT "brelk_flags" IN_LIST own_links)
      if(BRELK_PCH)
        _brelk_qt_generated_pch(${target})
      endif()
      continue()
    endif()
    # The test programs: those without Qt are the users of brelk-pch-tests, with its flags;
    # those with Qt take brelk-pch-qt-tests instead of brelk-pch-qt.
    set(test_program OFF)
    if(BRELK_TEST_OPTIMIZATION AND type STREQUAL "EXECUTABLE")
      _brelk_direct_links(${target} links)
      if(links MATCHES "(^|;)(GTest::|Qt6?::(Quick)?Test(;|$))")
        set(test_program ON)
        target_compile_options(${target} PRIVATE ${BRELK_TEST_OPTIMIZATION})
        if(BRELK_TEST_LINK_OPTIONS)
          target_link_options(${target} PRIVATE ${BRELK_TEST_LINK_OPTIONS})
        endif()
      endif()
    endif()
    set(carrier "")
    get_target_property(no_pch ${target} BRELK_NO_PCH)
    if(BRELK_PCH AND NOT no_pch)
      _brelk_pch_carrier(${target} carrier)
      if(carrier STREQUAL "brelk-pch-qt" AND test_program)
        set(carrier brelk-pch-qt-tests)
      endif()
      if(carrier)
        _brelk_use_carrier(${target} ${carrier})
      endif()
    endif()
    get_target_property(no_unity ${target} BRELK_NO_UNITY)
    if(BRELK_UNITY AND NOT no_unity)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRELK_UNITY_BATCH_SIZE})
      # g++ checks the linkage of a class's members only outside the main file, which a batch's
      # sources are not, and reports coroutine frames holding file-local types there.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    _brelk_place_moc_output(${target} "${carrier}")
  endforeach()
endfunction()
