# The layers, bottom to top, and what each may include. Every layer is one
# folder under src/ and one static library. A layer's sources are compiled
# against a view of src/ that holds only its own folder and the folders of
# the layers it may use, so an include of a higher or sideways layer does not
# compile. tools/check_includes.cmake checks the same table over the sources
# and looks for include cycles between files.
set(vorendil_layers platform base strings screen input frames runtime dialogue window terminal web app)
set(vorendil_layer_uses_platform "")
set(vorendil_layer_uses_base platform)
set(vorendil_layer_uses_strings base platform)
set(vorendil_layer_uses_screen strings base platform)
set(vorendil_layer_uses_input screen strings base platform)
set(vorendil_layer_uses_frames screen strings base platform)
set(vorendil_layer_uses_runtime frames input screen strings base platform)
set(vorendil_layer_uses_dialogue runtime frames input screen strings base platform)
set(vorendil_layer_uses_window frames input screen strings base platform)
set(vorendil_layer_uses_terminal frames input screen strings base platform)
set(vorendil_layer_uses_web frames input screen strings base platform)
set(vorendil_layer_uses_app dialogue window terminal web runtime frames input screen strings base platform)

# The include view of a layer: <build>/layer_views/<layer>/<folder> links.
function(vorendil_layer_view layer out_var)
  set(view ${PROJECT_BINARY_DIR}/layer_views/${layer})
  foreach(folder ${layer} ${vorendil_layer_uses_${layer}})
    if(NOT EXISTS ${view}/${folder})
      file(MAKE_DIRECTORY ${view})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  set(${out_var} ${view} PARENT_SCOPE)
endfunction()

# vorendil_layer_library(<target> <layer> SOURCES ... [LINK ...] [PRIVATE_LINK ...])
function(vorendil_layer_library target layer)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK;PRIVATE_LINK" ${ARGN})
  vorendil_layer_view(${layer} view)
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${view})
  target_link_libraries(${target} PUBLIC ${arg_LINK} PRIVATE ${arg_PRIVATE_LINK})
endfunction()
