# Every library comes from the system's package manager (deps.txt); nothing is downloaded here.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
if(APPLE)
  # The system's own libcurl, from the SDK: macOS's build verifies servers against the
  # certificates the system trusts. A curl of Homebrew or MacPorts checks them against its own CA
  # file instead, so none is taken (no curl config package, and the SDK's header is required).
  set(CURL_NO_CURL_CMAKE ON)
endif()
find_package(CURL REQUIRED)
if(APPLE AND NOT CURL_INCLUDE_DIRS MATCHES "\\.sdk/usr/include$")
  message(FATAL_ERROR "libcurl was found in ${CURL_INCLUDE_DIRS}, not in the macOS SDK: take the "
                      "curl prefix out of CMAKE_PREFIX_PATH and PKG_CONFIG_PATH (see dev.sh)")
endif()
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
# Both header-only here: fmt's compiled library is built for the system's C++ library, and the
# header-only target builds with whichever one the project uses (libstdc++ or libc++).
find_package(fmt REQUIRED CONFIG)
find_package(FastFloat REQUIRED CONFIG)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# pugixml is C++ too; the libc++ build (VORLO_LIBCXX) links Debian's libstdc++ build of it as it
# is, which holds as long as no std type crosses its interface: the readers give it pointers and
# sizes and read char pointers back, and never call its std::string or stream functions (those
# would not link there).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# Howard Hinnant's date, headers only: date.h and its POSIX TZ rule reader, ptz.h. Its compiled
# time zone library (libdate-tz) is not linked.
find_path(DATE_INCLUDE_DIR date/ptz.h REQUIRED)
add_library(vorlo_date_headers INTERFACE IMPORTED)
set_target_properties(vorlo_date_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${DATE_INCLUDE_DIR}")
if(VORLO_WITH_TAGLIB)
  pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
endif()
if(VORLO_BUILD_TESTS AND VORLO_LIBCXX)
  # The packaged gtest/gmock are built for libstdc++ and pass std::string across their interface:
  # build them from the sources with this build's flags (same GTest::gtest... targets).
  if(NOT EXISTS ${VORLO_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "VORLO_LIBCXX: no GoogleTest sources in ${VORLO_GTEST_SOURCE_DIR}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${VORLO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
elseif(VORLO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VORLO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(VORLO_BUILD_APP OR VORLO_LIBCXX)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
endif()
