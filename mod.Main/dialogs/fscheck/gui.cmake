# The check window's worker calls the "FileSystemCheck" module (loaded at run time by name);
# it needs the module's interface header, and the module built beside the program.
target_include_directories(DwGui PUBLIC $<TARGET_PROPERTY:FileSystemCheck,INTERFACE_INCLUDE_DIRECTORIES>)
add_dependencies(DwGui FileSystemCheck)
