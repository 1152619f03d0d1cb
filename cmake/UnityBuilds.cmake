# The targets built on Asio and Beast spend their compile time instantiating the same
# coroutine and WebSocket templates in every file. Compiled as one unit each, those templates
# are instantiated once per target instead of once per file. Off, each file is compiled alone
# (which also shows a file that leans on another's includes).
option(QUILLFEN_UNITY_BUILD "Compile the Asio and Beast targets as one unit each" ON)

# quillfen_unity_build(TARGET ...), called beside each target that compiles Asio or Beast in
# several files. (The WebSocket connection's two instantiations stay apart: each is minutes of
# work, and apart they build side by side.) Names of targets this build does not make are
# passed over.
function(quillfen_unity_build)
  if(NOT QUILLFEN_UNITY_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
      # Included into the unit, a file counts as a header to GCC, which then flags every
      # coroutine frame of its own as a type without linkage.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()
