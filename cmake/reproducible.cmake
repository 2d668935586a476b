# Builds that reproduce in any directory. The compiler writes the names of
# the source and build directories into what it emits: __FILE__ in the
# assertions' messages, the debug information, and so the build ID computed
# over it. Both directories are mapped to fixed names, so two builds of one
# commit in different places make the same program, byte for byte. The build
# directory is often inside the source directory; its map comes last, and
# the last map that matches is the one the compilers take.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
