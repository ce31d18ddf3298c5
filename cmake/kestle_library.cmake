# kestle_library(name FOLDER dir SOURCES ... DEPS ... EXTERNAL ...): one static library per
# subsystem, its headers under src/. DEPS are Kestle libraries beneath it (the layering check
# allows includes of exactly their folders); EXTERNAL are system libraries.
function(kestle_library name)
    cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;DEPS;EXTERNAL" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_EXTERNAL})
    kestle_warnings(${name})
    set_property(GLOBAL APPEND PROPERTY KESTLE_LIBRARIES ${name})
    set_property(GLOBAL PROPERTY KESTLE_FOLDER_${name} ${ARG_FOLDER})
    set_property(GLOBAL PROPERTY KESTLE_DEPS_${name} ${ARG_DEPS})
endfunction()

# The warnings every target of ours gets; they are errors only when KESTLE_WERROR is on (the
# developers' and CI's builds), never in a user's build.
function(kestle_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KESTLE_WERROR}>:-Werror>)
    # GCC 12 finds overlaps in the standard library's own string copies when it optimises
    # (GCC bug 105651); they are not ours to mend.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
endfunction()

function(_kestle_closure name out)
    get_property(deps GLOBAL PROPERTY KESTLE_DEPS_${name})
    set(result ${deps})
    foreach(d IN LISTS deps)
        _kestle_closure(${d} sub)
        list(APPEND result ${sub})
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Writes layers.txt into the build tree: each library's folder and the folders its files may
# include (its own and those of everything it links). The layering test reads it.
function(kestle_write_layers)
    get_property(libs GLOBAL PROPERTY KESTLE_LIBRARIES)
    set(text "# <folder>: the folders under src/ whose headers its files may include\n")
    foreach(lib IN LISTS libs)
        get_property(folder GLOBAL PROPERTY KESTLE_FOLDER_${lib})
        _kestle_closure(${lib} deps)
        set(allowed ${folder})
        foreach(d IN LISTS deps)
            get_property(f GLOBAL PROPERTY KESTLE_FOLDER_${d})
            list(APPEND allowed ${f})
        endforeach()
        list(JOIN allowed " " joined)
        string(APPEND text "${folder}: ${joined}\n")
    endforeach()
    file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${text}")
endfunction()
