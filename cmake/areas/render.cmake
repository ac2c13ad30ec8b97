# Native pane rendering: fonts and cell metrics, shaping of clusters
# (HarfBuzz), procedural glyphs, the frame snapshot and the OpenGL renderer.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

# The four JetBrains Mono faces from Debian's fonts-jetbrains-mono, compiled
# into the program; their licence is kept in src/render/fonts/.
set(TAVIK_FONT_DIR /usr/share/fonts/truetype/jetbrains-mono CACHE PATH "Folder of the JetBrains Mono .ttf files")
set(_tavik_faces
  jetbrains_mono_regular=${TAVIK_FONT_DIR}/JetBrainsMono-Regular.ttf
  jetbrains_mono_bold=${TAVIK_FONT_DIR}/JetBrainsMono-Bold.ttf
  jetbrains_mono_italic=${TAVIK_FONT_DIR}/JetBrainsMono-Italic.ttf
  jetbrains_mono_bold_italic=${TAVIK_FONT_DIR}/JetBrainsMono-BoldItalic.ttf)
set(_tavik_face_files)
foreach(face ${_tavik_faces})
  string(REGEX REPLACE "^[^=]*=" "" file "${face}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing ${file}: install Debian's fonts-jetbrains-mono")
  endif()
  list(APPEND _tavik_face_files "${file}")
endforeach()
add_executable(tavik_embed_fonts src/render/embed_fonts.cpp)
set(_tavik_fonts_cpp ${PROJECT_BINARY_DIR}/generated/render/embedded_fonts.cpp)
add_custom_command(
  OUTPUT ${_tavik_fonts_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/render
  COMMAND tavik_embed_fonts ${_tavik_fonts_cpp} ${_tavik_faces}
  DEPENDS tavik_embed_fonts ${_tavik_face_files}
  COMMENT "Embedding the terminal fonts"
  VERBATIM)
add_library(tavik_render_fonts OBJECT ${_tavik_fonts_cpp})

tavik_library(tavik_render
  SOURCES
    src/render/procedural.cpp
    src/render/sprite_font.cpp
    src/render/pane_frame.cpp
    src/render/gl_renderer.cpp
    $<TARGET_OBJECTS:tavik_render_fonts>
  LIBS PkgConfig::FREETYPE PkgConfig::FONTCONFIG PkgConfig::HARFBUZZ PkgConfig::EPOXY)

pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
tavik_test(render_tests
  SOURCES
    tests/render/procedural_test.cpp
    tests/render/sprite_font_test.cpp
    tests/render/gl_renderer_test.cpp
    tests/render/reference_grid_test.cpp
    tests/render/pane_frame_test.cpp
  LIBS tavik_all PkgConfig::CAIRO PkgConfig::FONTCONFIG)

# On demand: build/render_bench [frames]
add_executable(render_bench bench/render_frame_bench.cpp)
target_include_directories(render_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(render_bench PRIVATE tavik_all)
tavik_warnings(render_bench)
