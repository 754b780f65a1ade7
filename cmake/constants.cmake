# Build constants, generated into one header: build/generated/vost_constants.h
set(VOST_VERSION "${PROJECT_VERSION}" CACHE STRING "The version string vost reports")
set(VOST_API_DOMAIN "vostrel.io" CACHE STRING "Product API domain (API groups)")
# The location hashes this label (and a zero byte) in front of a location key to
# name the key; both sides must agree, and it must stay 26 ASCII characters.
set(VOST_LOCATION_KEY_ID_LABEL "vostrel location key id v1" CACHE STRING "Label of location key IDs (26 characters)")
string(LENGTH "${VOST_LOCATION_KEY_ID_LABEL}" _vost_label_length)
if(NOT _vost_label_length EQUAL 26)
  message(FATAL_ERROR "VOST_LOCATION_KEY_ID_LABEL must be 26 characters, not ${_vost_label_length}")
endif()
# Installer sticks written from one seed get the same GUIDs: their SHA-256
# starts with this label and a zero byte. Every writer that is to reproduce a
# seed's GUIDs must use the same label, of 11 ASCII characters.
set(VOST_STICK_GUID_LABEL "vostrel gpt" CACHE STRING "Label of installer sticks' seeded GUIDs (11 characters)")
string(LENGTH "${VOST_STICK_GUID_LABEL}" _vost_label_length)
if(NOT _vost_label_length EQUAL 11)
  message(FATAL_ERROR "VOST_STICK_GUID_LABEL must be 11 characters, not ${_vost_label_length}")
endif()
set(VOST_LOCATION_INTERNAL_DOMAIN "locald.internal" CACHE STRING "Name locations present on their certificates")
set(VOST_DEFAULT_PLATFORM_HOST "platform.vostrel.io" CACHE STRING "Default platform host")
set(VOST_DEFAULT_PLATFORM_ENDPOINT "https://platform.vostrel.io" CACHE STRING "Default platform endpoint")
set(VOST_LOCALCRED_EKM_LABEL "EXPORTER-vostrel-local-credential" CACHE STRING "TLS keying-material label of local-credential sign-in")
set(VOST_DEFAULT_RELEASE_REPOSITORY "registry.vostrel.io/vostrel/release" CACHE STRING "Default release repository")
set(VOST_DEFAULT_ACME_DIRECTORY "https://acme-v02.api.letsencrypt.org/directory" CACHE STRING "Default ACME directory")
configure_file(${CMAKE_CURRENT_LIST_DIR}/constants.h.in ${CMAKE_BINARY_DIR}/generated/vost_constants.h @ONLY)
