# Fails when a deliverable exports a GNU unique symbol ("u" in nm): the loader would bind it to
# one object across copies of the plug-in loaded with RTLD_LOCAL.
#   cmake -DNM=<nm> -DFILES="<file>|<file>..." -P CheckNoUniqueSymbols.cmake
string(REPLACE "|" ";" files "${FILES}")
set(found "")
foreach(file IN LISTS files)
    execute_process(COMMAND "${NM}" -D --defined-only -C "${file}"
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${file}")
    endif()
    string(REGEX MATCHALL "[^\n]* u [^\n]*" unique "${symbols}")
    foreach(line IN LISTS unique)
        string(APPEND found "${file}: ${line}\n")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "GNU unique symbols:\n${found}")
endif()
message(STATUS "No GNU unique symbol in ${files}")
