if(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# ThreadSanitizer for the engine's parallel compression; it cannot be combined
# with AddressSanitizer, so it is a build of its own.
option(KELVANE_TSAN "Build with ThreadSanitizer" OFF)
if(KELVANE_TSAN)
  if(KELVANE_SANITIZE)
    message(FATAL_ERROR "KELVANE_TSAN and KELVANE_SANITIZE exclude each other; use two build folders")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
