# Embeds the page assets of dist/ into a generated table (path -> bytes, MIME type), so the
# shells serve them from memory and the program needs no files beside it.
file(GLOB LIDWARD_ASSET_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/*)
set(LIDWARD_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${LIDWARD_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${LIDWARD_ASSETS_CPP} -DDIST=${CMAKE_SOURCE_DIR}/dist
          -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${LIDWARD_ASSET_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding page assets")
add_library(lidward_assets STATIC ${LIDWARD_ASSETS_CPP})
target_include_directories(lidward_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
