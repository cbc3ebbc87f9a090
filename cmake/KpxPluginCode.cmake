# Code that goes into the plug-in, compiled as KPX_PLUGIN_CXX_STANDARD (the
# agent's compiler may know no newer one). Hidden by default, inline functions
# too: the library keeps its own code and exports only what its version script names.
# One section per function and object, for the link's garbage collection.
# Boost throws its errors as they are, not wrapped in boost::wrapexcept: the only
# ones the plug-in can raise are Boost.Date_Time's for a local time it cannot
# convert, and the wrappers' copy and rethrow machinery was a fifth of the library.
# glibc_compat/ goes first on the include path: its <sys/single_threaded.h> keeps
# libstdc++'s reference counts off glibc's GLIBC_2.32 flag (the header says why).
function(kpx_plugin_code target)
  kpx_unloadable(${target})
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD ${KPX_PLUGIN_CXX_STANDARD}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_compile_definitions(${target} PRIVATE BOOST_EXCEPTION_DISABLE)
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/plugin/glibc_compat)
endfunction()

# The plug-in library's link: only get_providers in the dynamic symbol table,
# unused sections dropped.
function(kpx_plugin_link target)
  set(map ${PROJECT_SOURCE_DIR}/plugin/exports.map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:--gc-sections")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
