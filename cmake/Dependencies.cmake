# Every library comes from the system's package manager (deps.txt); nothing is downloaded here.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# pugixml is C++ too; the libc++ build (VORLO_LIBCXX) links Debian's libstdc++ build of it as it
# is, which holds as long as no std type crosses its interface: the readers give it pointers and
# sizes and read char pointers back, and never call its std::string or stream functions (those
# would not link there).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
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
