# Install rules of the libraries, so that other programs build on them.
#
#   tavrin_find_package(<package> [version] REQUIRED ...)
#     find_package() for a system dependency of the libraries; the installed
#     packages find it again with the same arguments (find_dependency).
#
#   tavrin_install_package(<package> PKG_CONFIG <name> DIRS <dir>... [REQUIRES <package>...])
#     Installs every library module whose directory lies in one of DIRS
#     (relative to the repository root): its static library, its public
#     headers under include/tavrin/ with their repository paths
#     ("Quarn/session/QuarnAuthenticatedSession.hpp"), the CMake package
#     <package> (imported targets <package>::<target>, each carrying its
#     include directory and whole link interface, system libraries included)
#     and the pkg-config file <name>.pc, which links every library of the
#     package. REQUIRES names installed packages this one links. Call it
#     after the modules are added, lowest package first.
#
# A module's public headers are its *.hpp and *.h files outside tests/,
# testing/ and detail/; a detail/ header is installed when a public header
# includes it, directly or through other detail/ headers. Everything goes
# into the install component "development" (the daemon's files are in
# "daemon"); `cmake --install <build> --component development` installs only
# the libraries.
include(GNUInstallDirs)

set(TAVRIN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tavrin)

macro(tavrin_find_package package)
  find_package(${package} ${ARGN})
  set(_tavrin_find_arguments ${ARGN})
  list(REMOVE_ITEM _tavrin_find_arguments REQUIRED)
  list(JOIN _tavrin_find_arguments " " _tavrin_find_arguments)
  set_property(GLOBAL PROPERTY TAVRIN_FIND_ARGUMENTS_${package} "${_tavrin_find_arguments}")
  set_property(GLOBAL APPEND PROPERTY TAVRIN_FOUND_PACKAGES ${package})
endmacro()

# Depth-first walk of the link graph below <target>: every module library
# after all it links (post-order, appended to ${prefix}_modules), and every
# system link item (appended to ${prefix}_system, first sighting first).
function(_tavrin_install_walk target prefix)
  if(target IN_LIST ${prefix}_visited)
    return()
  endif()
  list(APPEND ${prefix}_visited ${target})
  tavrin_target_links(${target} links)
  foreach(link IN LISTS links)
    if(link MATCHES "^\\$<")
      message(FATAL_ERROR "${target} links ${link}: the installed packages cannot say a generator expression")
    endif()
    set(module FALSE)
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        set(module TRUE)
      endif()
    endif()
    if(module)
      _tavrin_install_walk(${link} ${prefix})
    elseif(NOT link IN_LIST ${prefix}_system)
      list(APPEND ${prefix}_system ${link})
    endif()
  endforeach()
  list(APPEND ${prefix}_modules ${target})
  foreach(var visited modules system)
    set(${prefix}_${var} ${${prefix}_${var}} PARENT_SCOPE)
  endforeach()
endfunction()

# The values of the global property <property>_<package> of each package named.
function(_tavrin_install_of_packages property out)
  set(values)
  foreach(package IN LISTS ARGN)
    get_property(theirs GLOBAL PROPERTY ${property}_${package})
    list(APPEND values ${theirs})
  endforeach()
  set(${out} ${values} PARENT_SCOPE)
endfunction()

# The pkg-config module a PkgConfig::<PREFIX> target was made from.
function(_tavrin_install_pkg_config_module item out)
  string(REGEX REPLACE "^PkgConfig::" "" prefix ${item})
  set(arguments "${__pkg_config_arguments_${prefix}}")
  list(REMOVE_ITEM arguments REQUIRED QUIET IMPORTED_TARGET GLOBAL NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
  if(NOT arguments)
    message(FATAL_ERROR "${item}: no pkg_check_modules(${prefix} ...) call is known to this configure")
  endif()
  set(${out} "${arguments}" PARENT_SCOPE)
endfunction()

# The public headers of the modules in DIRS, and the detail/ headers they
# include: <out> holds paths relative to the repository root. A header may
# also include the headers of the packages in REQUIRES.
function(_tavrin_install_headers out)
  cmake_parse_arguments(ARG "" "" "DIRS;REQUIRES" ${ARGN})
  _tavrin_install_of_packages(TAVRIN_INSTALLED_HEADERS required_headers ${ARG_REQUIRES})
  set(headers)
  set(candidates)
  foreach(directory IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${directory}/*.hpp ${PROJECT_SOURCE_DIR}/${directory}/*.h)
    foreach(header IN LISTS found)
      if(header MATCHES "(^|/)(tests|testing)/")
        continue()
      elseif(header MATCHES "(^|/)detail/")
        list(APPEND candidates ${header})
      else()
        list(APPEND headers ${header})
      endif()
    endforeach()
  endforeach()
  set(pending ${headers})
  while(pending)
    list(POP_FRONT pending header)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      if(included IN_LIST headers)
        continue()
      elseif(included IN_LIST candidates)
        list(APPEND headers ${included})
        list(APPEND pending ${included})
      elseif(EXISTS ${PROJECT_SOURCE_DIR}/${included} AND NOT included IN_LIST required_headers)
        # A header of the tree that is not installed: the installed header
        # could not be compiled.
        message(FATAL_ERROR "${header} is installed but includes ${included}, which is not")
      endif()
    endforeach()
  endwhile()
  list(SORT headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(tavrin_install_package package)
  cmake_parse_arguments(ARG "" "PKG_CONFIG" "DIRS;REQUIRES" ${ARGN})
  # The module libraries of the package, found as the module graph finds them.
  _tavrin_graph_collect(${PROJECT_SOURCE_DIR} all)
  set(targets)
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|INTERFACE)_LIBRARY$")
      continue()
    endif()
    get_target_property(directory ${target} SOURCE_DIR)
    file(RELATIVE_PATH directory ${PROJECT_SOURCE_DIR} ${directory})
    foreach(root IN LISTS ARG_DIRS)
      if(directory STREQUAL root OR directory MATCHES "^${root}/")
        list(APPEND targets ${target})
        break()
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY TAVRIN_INSTALLED_TARGETS_${package} ${targets})

  set(walk_visited)
  set(walk_modules)
  set(walk_system)
  foreach(target IN LISTS targets)
    _tavrin_install_walk(${target} walk)
  endforeach()
  # Targets of the packages this one requires are theirs; any other module
  # it links would leave the installed package incomplete.
  _tavrin_install_of_packages(TAVRIN_INSTALLED_TARGETS required_targets ${ARG_REQUIRES})
  set(own_modules)
  foreach(module IN LISTS walk_modules)
    if(module IN_LIST targets)
      list(APPEND own_modules ${module})
    elseif(NOT module IN_LIST required_targets)
      message(FATAL_ERROR "${package}: installed libraries link ${module}, which no installed package holds")
    endif()
  endforeach()
  # The required packages' system links are theirs to find.
  _tavrin_install_of_packages(TAVRIN_SYSTEM_LINKS their_links ${ARG_REQUIRES})
  set(system_links)
  foreach(item IN LISTS walk_system)
    if(NOT item IN_LIST their_links)
      list(APPEND system_links ${item})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY TAVRIN_SYSTEM_LINKS_${package} ${walk_system})

  # Libraries and headers.
  install(TARGETS ${targets} EXPORT ${package}Targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          INCLUDES DESTINATION ${TAVRIN_INSTALL_INCLUDEDIR})
  _tavrin_install_headers(headers DIRS ${ARG_DIRS} REQUIRES ${ARG_REQUIRES})
  set_property(GLOBAL PROPERTY TAVRIN_INSTALLED_HEADERS_${package} ${headers})
  foreach(header IN LISTS headers)
    get_filename_component(directory ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${TAVRIN_INSTALL_INCLUDEDIR}/${directory}
            COMPONENT development)
  endforeach()

  # The CMake package: the system dependencies first, then the targets.
  set(find_packages)
  set(pkg_config_checks)
  set(plain_libraries)
  set(pc_requires)
  set(pc_libs)
  set(pc_cflags)
  if(NOT ARG_REQUIRES)
    set(pc_cflags -std=c++20)
  endif()
  foreach(item IN LISTS system_links)
    if(item MATCHES "^PkgConfig::")
      _tavrin_install_pkg_config_module(${item} modules)
      string(REGEX REPLACE "^PkgConfig::" "" prefix ${item})
      list(JOIN modules " " modules_text)
      string(APPEND pkg_config_checks "tavrin_package_pkg_config(${prefix} ${modules_text})\n")
      list(APPEND pc_requires ${modules})
    elseif(item MATCHES "^([A-Za-z0-9_]+)::")
      set(found ${CMAKE_MATCH_1})
      get_property(known GLOBAL PROPERTY TAVRIN_FOUND_PACKAGES)
      if(NOT found IN_LIST known)
        message(FATAL_ERROR "${item}: find ${found} with tavrin_find_package() so that the installed packages find it")
      endif()
      list(APPEND find_packages ${found})
      if(item STREQUAL "Threads::Threads")
        list(APPEND pc_cflags -pthread)
        list(APPEND pc_libs -pthread)
      elseif(item STREQUAL "OpenSSL::SSL")
        list(APPEND pc_requires libssl)
      elseif(item STREQUAL "OpenSSL::Crypto")
        list(APPEND pc_requires libcrypto)
      elseif(item STREQUAL "ZLIB::ZLIB")
        list(APPEND pc_requires zlib)
      elseif(item STREQUAL "nlohmann_json::nlohmann_json")
        list(APPEND pc_requires nlohmann_json)
      elseif(NOT item STREQUAL "Boost::headers")
        message(FATAL_ERROR "${item}: say in cmake/Install.cmake what pkg-config module it is")
      endif()
    elseif(item MATCHES "^[A-Za-z0-9_.+-]+$" AND NOT item MATCHES "^-")
      list(APPEND plain_libraries ${item})
      list(APPEND pc_libs -l${item})
    else()
      message(FATAL_ERROR "${package}: the installed packages cannot say the link item ${item}; "
                          "link an imported target or a library by its name")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES find_packages)
  list(REMOVE_DUPLICATES pc_requires)
  set(dependencies)
  foreach(required IN LISTS ARG_REQUIRES)
    string(APPEND dependencies "find_dependency(${required} CONFIG HINTS \"\${CMAKE_CURRENT_LIST_DIR}/..\")\n")
  endforeach()
  foreach(found IN LISTS find_packages)
    get_property(arguments GLOBAL PROPERTY TAVRIN_FIND_ARGUMENTS_${found})
    string(STRIP "find_dependency(${found} ${arguments}" line)
    string(APPEND dependencies "${line})\n")
  endforeach()
  if(pkg_config_checks)
    string(APPEND dependencies "find_dependency(PkgConfig)\n${pkg_config_checks}")
  endif()
  foreach(library IN LISTS plain_libraries)
    string(APPEND dependencies "tavrin_package_library(${library})\n")
  endforeach()
  set(TAVRIN_PACKAGE ${package})
  set(TAVRIN_PACKAGE_DEPENDENCIES "${dependencies}")
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/${package}Config.cmake @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${package}Config.cmake DESTINATION ${config_dir}
          COMPONENT development)
  install(EXPORT ${package}Targets NAMESPACE ${package}:: DESTINATION ${config_dir} COMPONENT development)

  # The pkg-config file: every library of the package, each before what it
  # links, so that a linker reading archives once finds every symbol.
  set(libs)
  list(REVERSE own_modules)
  foreach(module IN LISTS own_modules)
    get_target_property(type ${module} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND libs -l$<TARGET_LINKER_FILE_BASE_NAME:${module}>)
    endif()
    get_target_property(definitions ${module} INTERFACE_COMPILE_DEFINITIONS)
    foreach(definition IN LISTS definitions)
      if(definition)
        list(APPEND pc_cflags -D${definition})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES pc_cflags)
  _tavrin_install_of_packages(TAVRIN_PKG_CONFIG_NAME requires ${ARG_REQUIRES})
  list(APPEND requires ${pc_requires})
  set_property(GLOBAL PROPERTY TAVRIN_PKG_CONFIG_NAME_${package} ${ARG_PKG_CONFIG})
  list(JOIN requires ", " requires)
  list(JOIN libs " " libs)
  list(JOIN pc_libs " " pc_libs)
  list(JOIN pc_cflags " " pc_cflags)
  set(pc_file ${CMAKE_CURRENT_BINARY_DIR}/package/${ARG_PKG_CONFIG}.pc)
  file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" up "${up}")
  file(GENERATE OUTPUT ${pc_file} CONTENT
"prefix=\${pcfiledir}/${up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${TAVRIN_INSTALL_INCLUDEDIR}

Name: ${ARG_PKG_CONFIG}
Description: ${package} static libraries (C++20)
Version: 0
Requires: ${requires}
Cflags: -I\${includedir} ${pc_cflags}
Libs: -L\${libdir} ${libs} ${pc_libs}
")
  install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
