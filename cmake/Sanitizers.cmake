# Each sanitizer build is a build folder of its own: the options exclude each
# other because their runtimes do.
if((KELVANE_SANITIZE AND KELVANE_TSAN) OR (KELVANE_FUZZ AND KELVANE_TSAN))
  message(FATAL_ERROR "KELVANE_TSAN excludes KELVANE_SANITIZE and KELVANE_FUZZ; use a build folder for each")
endif()

if(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# ThreadSanitizer for the engine's parallel compression.
if(KELVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Coverage for libFuzzer on every target, not only the harness, so the fuzzer
# is guided by the code it tests; without -fno-sanitize-recover an undefined
# behaviour would only be printed and the fuzzer would go on as if nothing
# had happened. Only a harness links libFuzzer's main (-fsanitize=fuzzer).
if(KELVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELVANE_FUZZ needs clang: configure its build folder with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
