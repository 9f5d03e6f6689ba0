# Values built into the programs. Each is a cache variable so that a packager can override it; the
# defaults are the shipped production values. Tests never rely on them: they build their environment
# explicitly and point it at fake servers on 127.0.0.1.
set(CORVELLA_VERSION "${PROJECT_VERSION}")
if(CORVELLA_RELEASE)
  set(CORVELLA_RELEASE_BOOL true)
else()
  set(CORVELLA_RELEASE_BOOL false)
endif()

# Run environment. The production backend host (the host of CORVELLA_PRODUCTION_SUPABASE_URL) maps to
# CORVELLA_PRODUCTION_PROJECT_REF; a test project lives at https://<ref>.<CORVELLA_HOSTED_BACKEND_DOMAIN>.
set(CORVELLA_PRODUCTION_WEB_URL "https://corvella.app"
    CACHE STRING "Production web platform base URL (an https origin on the product's web domain)")
set(CORVELLA_PRODUCTION_SUPABASE_URL "https://db.corvella.app"
    CACHE STRING "Production backend project URL (an https origin, a subdomain of the product's web domain)")
set(CORVELLA_PRODUCTION_ANON_KEY
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6InFtenZ0cmtocGx3YmNueHlhZGZlIiwicm9sZSI6ImFub24iLCJpYXQiOjE3MzU2ODk2MDAsImV4cCI6MjA1MTIyMjQwMH0.7p904mX6wCJxyCMPP6bo1P8fOHC2sF632n1nX3iGfg0"
    CACHE STRING "Public (anonymous-role) key of the production backend project: a JWT of 208 characters")
set(CORVELLA_PRODUCTION_PROJECT_REF "qmzvtrkhplwbcnxyadfe"
    CACHE STRING "Production backend project reference (20 lower-case letters)")
set(CORVELLA_TEST_PROJECT_REF "hgtwkcsnbvyrzqdxmpla"
    CACHE STRING "Test backend project reference (20 lower-case letters)")
set(CORVELLA_HOSTED_BACKEND_DOMAIN "supabase.co"
    CACHE STRING "Domain under which the hosted backend serves projects as <ref>.<domain>")
set(CORVELLA_LOCAL_WEB_URL "http://localhost:5040" CACHE STRING "Web platform URL of the local environment")
# The default of the installation setting "practice_server_api_key" (config.json): the key the practice
# server's HTTP interface expects in "x-api-key" while the installation names no other. It is sent
# only to the practice server and never logged.
set(CORVELLA_PRACTICE_SERVER_KEY "qzlant" CACHE STRING "Default of the installation's practice_server_api_key")
# Base address of the embeddings service (its path "/v1/embeddings" is fixed). Tests give their own.
set(CORVELLA_EMBEDDINGS_URL "https://api.openai.com" CACHE STRING "Base URL of the embeddings service")
# Folder of the development settings file ".env.development.local" (development builds only).
set(CORVELLA_DEV_SETTINGS_DIR "${PROJECT_SOURCE_DIR}"
    CACHE PATH "Folder holding .env.development.local for development builds")

# Generated header with the build flavour and the built-in values. Issues that need more values add
# them here (and to build_settings.hpp.in).
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/corvella/build_settings.hpp @ONLY)
add_library(corvella_build_settings INTERFACE)
target_include_directories(corvella_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
