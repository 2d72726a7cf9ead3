# Every compile goes through ccache when it is installed (scripts/setup installs it). The
# cache lives in the user's cache folder ($XDG_CACHE_HOME/ccache, ccache's default), shared
# by every checkout and build folder of the machine: paths under the source root are
# rewritten relative to the build folder (CCACHE_BASEDIR) and the build folder is left out
# of the hash (CCACHE_NOHASHDIR), so a fresh clone in another folder reuses the objects that
# the work tree's builds made. `ccache -s` shows the hit rate.
#
# Turn it off with -DVELQUOR_COMPILER_CACHE=OFF.
option(VELQUOR_COMPILER_CACHE "Compile through ccache when it is installed" ON)
if(VELQUOR_COMPILER_CACHE)
  find_program(VELQUOR_CCACHE ccache)
  find_program(VELQUOR_ENV env)
  if(VELQUOR_CCACHE AND VELQUOR_ENV)
    set(launcher ${VELQUOR_ENV} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        ${VELQUOR_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()
