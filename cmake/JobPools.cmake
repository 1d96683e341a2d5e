# A Ninja job pool: no more compiles and links at once than the memory
# available at configure time holds, whatever the core count or -j.
#
# A job's cost is the peak resident memory of the heaviest unity batch (16
# sources) of the build type, measured with /usr/bin/time on g++ 12, with a
# little to spare. A link costs far less (lld on the largest test program:
# 0.5 GB in RelWithDebInfo), so compiles and links share the one pool and
# together never pass the budget. A build type not listed here costs as much
# as the dearest one.
#
#   build type       MiB per job   heaviest batch measured
#   RelWithDebInfo      1800       1764 MiB  Quarn_session_tests (1692 MiB: the library Quarn)
#   Sanitize            3900       3854 MiB  Quarn_session_tests (3294 MiB: the library Quarn)
#   Tsan                2700       2567 MiB  Quarn_session_tests
#
# TAVRIN_BUILD_JOBS (scripts/test passes JOBS) sets the pool's size instead.
# Other generators build at the parallelism they are given.
set(TAVRIN_BUILD_JOBS "" CACHE STRING "Compile and link jobs at once; empty: as many as the available memory holds")

set(_tavrin_job_cost_RelWithDebInfo 1800)
set(_tavrin_job_cost_Sanitize 3900)
set(_tavrin_job_cost_Tsan 2700)
# What the rest of the machine (the shell, the editor, ninja itself) keeps.
set(_tavrin_memory_reserve 1024)

function(tavrin_job_pools)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    return()
  endif()
  if(TAVRIN_BUILD_JOBS)
    if(NOT TAVRIN_BUILD_JOBS MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "TAVRIN_BUILD_JOBS is \"${TAVRIN_BUILD_JOBS}\": give a count of jobs, or nothing")
    endif()
    set(jobs ${TAVRIN_BUILD_JOBS})
  else()
    set(type ${CMAKE_BUILD_TYPE})
    if(NOT DEFINED _tavrin_job_cost_${type})
      set(type Sanitize)
    endif()
    cmake_host_system_information(RESULT available QUERY AVAILABLE_PHYSICAL_MEMORY)
    math(EXPR jobs "(${available} - ${_tavrin_memory_reserve}) / ${_tavrin_job_cost_${type}}")
    if(jobs LESS 1)
      set(jobs 1)
    endif()
    message(STATUS "Job pool: ${jobs} compiles and links at once "
                   "(${available} MiB available, ${CMAKE_BUILD_TYPE}; TAVRIN_BUILD_JOBS overrides)")
  endif()
  set_property(GLOBAL PROPERTY JOB_POOLS tavrin_memory=${jobs})
  set(CMAKE_JOB_POOL_COMPILE tavrin_memory PARENT_SCOPE)
  set(CMAKE_JOB_POOL_LINK tavrin_memory PARENT_SCOPE)
endfunction()
