# Link declarations of single-file programs (bench/, fuzz/).
#
# A benchmark or fuzzer source says itself what it links, in one or more
# comment lines starting at the beginning of a line:
#
#   // links: tavrin_input platform_foundation
#
# The names are CMake targets (module libraries, test_support, ...). A module
# library brings what it links itself, so name only what the file includes
# directly. Nothing central lists the libraries: adding a program never edits
# a CMakeLists.txt.
#
#   tavrin_declared_links(<source> <out-var>)
#     Reads the "// links:" lines of <source> into <out-var>. Stops the
#     configure with a clear message when the file declares none or names a
#     target that this build does not define.
function(tavrin_declared_links source out)
  file(STRINGS ${source} lines REGEX "^//[ \t]*links:")
  set(links)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^//[ \t]*links:" "" line "${line}")
    string(REGEX REPLACE "[ \t,]+" ";" line "${line}")
    foreach(name IN LISTS line)
      if(name)
        list(APPEND links ${name})
      endif()
    endforeach()
  endforeach()
  get_filename_component(file ${source} NAME)
  if(NOT links)
    message(FATAL_ERROR "${file}: say what it links in a line such as "
                        "\"// links: tavrin_input platform_foundation\" (see cmake/Links.cmake)")
  endif()
  foreach(name IN LISTS links)
    if(NOT TARGET ${name})
      message(FATAL_ERROR "${file}: \"// links:\" names ${name}, which is no target of this build")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()
