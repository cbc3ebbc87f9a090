# The desk tools' package for the controller: site-agent and unit-sim, so that an
# integrator can probe a unit on the controller's own port and watch the plug-in
# poll there. A package of its own beside the plug-in's, which stays the library
# alone. Included by packaging/CMakeLists.txt before CPack.
#   cpack --preset pkg   also makes build-pkg/kpx7040-r4-tools_<version>_mipsel.deb
# The programs' install rules (component "tools") are in their own folders.
if(NOT (TARGET site-agent AND TARGET unit-sim))
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/docs/bench-agent.md
        DESTINATION share/doc/kpx7040-r4-tools COMPONENT tools)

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
# CPack gives every package the project's summary line; this text follows it.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "The desk tools: site-agent and unit-sim, to bring up KPX7040_R4 units.
site-agent loads a device plug-in (kpx7040-r4 installs one at
/usr/${KPX_PLUGIN_INSTALL_DIR}/kpx7040_r4.so), polls units over Modbus RTU
serial lines, writes a publish file and an SQLite history, and finds an unknown
unit's address and line settings (site-agent probe). unit-sim is a simulated
unit on a pseudo-terminal. For bringing up and checking units on the
controller; the site's own agent does the polling in service.")
