# The layers of the program's code, from the bottom up. A file may include headers of its own
# layer and of the layers below it, never of a layer above. Read by the build
# (CMakeLists.txt: one library per layer) and by the layer check (VelquorLayerCheck.cmake).
#
#   base      utilities, threads and the main-thread poster, the shape of a page call
#   platform  the Linux layer: GTK, WebKit, GIO, the Secret Service, D-Bus, processes
#   shell     shell services: settings and their files, the product context, embedded assets,
#             desktop notifications and their navigation, crash reports
#   experts   the experts' catalogue, their Skill packages and their conversation histories
#   engine    the engine connection: its process, the JSON-RPC client, rollout files
#   commands  the command table, its router and the commands the page calls
#   plugins   the page-facing plugins ("plugin:<name>|<command>")
#   app       start-up, the set-up step and the running application
#
# The process entries are outside the libraries: src/main.cpp, the executable's (the crash-report
# server, or the loader of the desktop module), and src/desktop_entry.cpp, the desktop module's.
# Both still belong to the app layer for the check.
set(VELQUOR_ENTRY_SOURCES src/main.cpp src/desktop_entry.cpp)

# Each layer names the paths (relative to the source root) of its files: a folder ends
# with "/", a file stem with "." (its header and its source). A file belongs to the layer of
# its longest matching path.
set(VELQUOR_LAYERS base platform shell experts engine commands plugins app)

set(VELQUOR_LAYER_PATHS_base
  src/utils/ src/runtime/ src/invocation. src/command_name. src/command_boundary.
  # Pure text functions the platform layer uses too: the settings' text helpers and the
  # permission scopes' path and URL matching.
  src/velquor_config/config_text. context/scope_match.)
set(VELQUOR_LAYER_PATHS_platform src/platform/)
set(VELQUOR_LAYER_PATHS_shell
  src/velquor_config/ context/ src/assets/ src/notification/ src/crash_report/)
set(VELQUOR_LAYER_PATHS_experts src/experts/ src/expert_skills/ src/expert_history/)
set(VELQUOR_LAYER_PATHS_engine src/morvanta/ src/morvanta_binary/)
set(VELQUOR_LAYER_PATHS_commands
  src/commands/ src/router. src/command_table. src/managed_states.)
set(VELQUOR_LAYER_PATHS_plugins src/plugins/)
set(VELQUOR_LAYER_PATHS_app src/)

# System headers of the desktop stack: only the platform layer includes them.
set(VELQUOR_PLATFORM_HEADERS "^(gtk|gdk|gdk-pixbuf|webkit2|gio|glib|glib-object|keybinder|libsecret|libdbusmenu-[a-z]+)[./]")
# Files outside the platform layer that may include one of them, and why.
#   src/runtime/main_thread.cpp: plain GLib, the main context every layer posts its work to.
set(VELQUOR_PLATFORM_HEADER_USERS src/runtime/main_thread.cpp)

# Includes against the direction that are known and on their way out: "file|header".
set(VELQUOR_LAYER_EXCEPTIONS "")

# Sets `out` to the layer of `path` (relative to the source root), or "" for none.
function(velquor_layer_of path out)
  set(best "")
  set(best_length 0)
  foreach(layer IN LISTS VELQUOR_LAYERS)
    foreach(prefix IN LISTS VELQUOR_LAYER_PATHS_${layer})
      string(LENGTH "${prefix}" length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL prefix AND length GREATER best_length)
        set(best ${layer})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
