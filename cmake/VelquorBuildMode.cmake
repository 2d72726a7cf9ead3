# Development builds load the page from the development server on 127.0.0.1:5173 and turn
# on the web inspector; release builds never do. A release build type with the development
# switch on is refused here, at configure time.
#
# Also runs as a script (cmake -DCMAKE_BUILD_TYPE=... -DVELQUOR_DEVELOPMENT=... -P this file),
# which is how the build's tests check the rule.
cmake_policy(SET CMP0057 NEW)
set(VELQUOR_RELEASE_BUILD_TYPES Release MinSizeRel)
if(VELQUOR_DEVELOPMENT AND CMAKE_BUILD_TYPE IN_LIST VELQUOR_RELEASE_BUILD_TYPES)
  message(FATAL_ERROR
    "VELQUOR_DEVELOPMENT=ON loads the page from the development server; "
    "it cannot be combined with the release build type ${CMAKE_BUILD_TYPE}")
endif()
