# The desk tools' package for the controller: site-agent and unit-sim, so that an
# integrator can probe a unit on the controller's own port and watch the plug-in
# poll there. A package of its own beside the plug-in's, which holds the library
# and its documents only. Included by packaging/CMakeLists.txt before CPack.
#   cpack --preset pkg   also makes build-pkg/kpx7040-r4-tools_<version>_mipsel.deb
# The programs' install rules (component "tools") are in their own folders.
if(NOT (TARGET site-agent AND TARGET unit-sim))
  return()
endif()

# site-agent looks for the plug-in under the install prefix it was built for.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL kpx_package_prefix)
  message(STATUS "Packages made from this build hold a site-agent that looks for its plug-in "
                 "under ${CMAKE_INSTALL_PREFIX}, not ${kpx_package_prefix}: for packages, "
                 "configure with -DCMAKE_INSTALL_PREFIX=${kpx_package_prefix} (the pkg preset does)")
endif()
set(kpx_tools_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kpx7040-r4-tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/bench-agent.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
              ${kpx_changelog_gz}
        DESTINATION ${kpx_tools_doc_dir} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${kpx_tools_doc_dir}/examples COMPONENT tools)

# The programs are hardened as the distribution's own: relocations read-only
# once loaded (RELRO), every symbol bound at start (BIND_NOW).
foreach(program site-agent unit-sim)
  target_link_options(${program} PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
endforeach()

# Their manual pages, written at build time by generators that read the tables
# the programs' -h prints, so that a page cannot say other options than -h.
add_executable(site-agent-man man/site_agent_man.cpp man/roff.cpp)
target_link_libraries(site-agent-man PRIVATE site_agent_commands)
add_executable(unit-sim-man man/unit_sim_man.cpp man/roff.cpp)
target_link_libraries(unit-sim-man PRIVATE unit_sim_line)
if(IS_ABSOLUTE "${kpx_tools_doc_dir}")
  set(kpx_tools_doc_path "${kpx_tools_doc_dir}")
else()
  set(kpx_tools_doc_path "${CMAKE_INSTALL_PREFIX}/${kpx_tools_doc_dir}")
endif()
set(kpx_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${kpx_man_dir})
add_custom_command(OUTPUT ${kpx_man_dir}/site-agent.1 ${kpx_man_dir}/site-agent.1.gz
  COMMAND site-agent-man ${kpx_man_dir}/site-agent.1 ${PROJECT_VERSION} ${kpx_tools_doc_path}
  COMMAND gzip -9nkf ${kpx_man_dir}/site-agent.1
  DEPENDS site-agent-man VERBATIM)
add_custom_command(OUTPUT ${kpx_man_dir}/unit-sim.1 ${kpx_man_dir}/unit-sim.1.gz
  COMMAND unit-sim-man ${kpx_man_dir}/unit-sim.1 ${PROJECT_VERSION}
  COMMAND gzip -9nkf ${kpx_man_dir}/unit-sim.1
  DEPENDS unit-sim-man VERBATIM)
add_custom_target(kpx_man_pages ALL
  DEPENDS ${kpx_man_dir}/site-agent.1.gz ${kpx_man_dir}/unit-sim.1.gz)
# A build of the programs alone (the pkg preset's) installs their pages too.
add_dependencies(site-agent kpx_man_pages)
add_dependencies(unit-sim kpx_man_pages)
foreach(target site-agent-man unit-sim-man)
  kpx_warnings(${target})
endforeach()
install(FILES ${kpx_man_dir}/site-agent.1.gz ${kpx_man_dir}/unit-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# Each page lists every option -h lists, per command, and renders without a warning.
if(KPX_BUILD_TESTS)
  foreach(program site-agent unit-sim)
    add_test(NAME package.man_page.${program}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check-man.sh ${kpx_man_dir}/${program}.1
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
    set_tests_properties(package.man_page.${program} PROPERTIES LABELS package TIMEOUT 60)
  endforeach()
endif()

list(APPEND CPACK_COMPONENTS_ALL tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kpx7040-r4-tools)
set(CPACK_DEBIAN_TOOLS_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION misc)
# One package per library the programs' NEEDED entries name (check-tools-deb.sh
# matches the two), at least the versions they were built and checked with.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libmodbus5 (>= 3.1.6), libsqlite3-0 (>= 3.40), libjsoncpp25 (>= 1.9.5)")
# site-agent loads any device plug-in; this project's is the usual one.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS kpx7040-r4)
# The first line is the package's summary.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "bench agent and simulated unit for bringing up KPX7040_R4 units
The desk tools, site-agent and unit-sim. site-agent loads a device plug-in
(kpx7040-r4 installs one at ${kpx_packaged_plugin_dir}/kpx7040_r4.so,
which it loads without --plugin), polls units over Modbus RTU serial lines,
writes a publish file and an SQLite history, and finds an unknown unit's
address and line settings (site-agent probe). unit-sim is a simulated unit on
a pseudo-terminal. For bringing up and checking units on the controller; the
site's own agent does the polling in service.")
