# `cmake --build <folder> --target format` lays out every tracked C++ source
# as .clang-format says, through the same script and clang-format version
# that check the layout.
add_custom_target(format
  COMMAND ${PROJECT_SOURCE_DIR}/tools/check-format --apply
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Formatting the tracked C++ sources with clang-format 14"
  USES_TERMINAL VERBATIM)
