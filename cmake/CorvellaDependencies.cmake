# Every third-party dependency is found here, once, and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(ZLIB REQUIRED)
# Unicode case mapping (full mappings, as SpecialCasing defines them).
find_package(ICU REQUIRED COMPONENTS uc)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Internationalised host names in their ASCII form (the practice server's host).
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xi xtst)
# The focused element and secure input (AT-SPI) and logind's wake signal (GDBus) of the dictation bridge.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

if(CORVELLA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
