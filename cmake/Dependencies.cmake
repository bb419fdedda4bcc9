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
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
# Howard Hinnant's date, headers only: date.h and its POSIX TZ rule reader, ptz.h. Its compiled
# time zone library (libdate-tz) is not linked.
find_path(DATE_INCLUDE_DIR date/ptz.h REQUIRED)
add_library(vorlo_date_headers INTERFACE IMPORTED)
set_target_properties(vorlo_date_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${DATE_INCLUDE_DIR}")
if(VORLO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VORLO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(VORLO_BUILD_APP)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
endif()
